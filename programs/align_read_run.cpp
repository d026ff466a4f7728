// Squares the robot up to the wall at the typed distance, reads the leftmost
// digit on the wall and backs off 10 cm per unit of it.
#include "programs/prompt.h"
#include "programs/usage.h"
#include "robot/arduino.h"
#include "robot/direction.h"
#include "robot/request.h"
#include "robot/uss.h"
#include "vision/number_detect.h"

#include <opencv2/core.hpp>
#include <stdio.h>

static const char help[] =
    "Usage: align_read_run\n"
    "Squares the robot up to the wall at the distance typed after \"dist? [cm]\", photographs\n"
    "the wall, reads its leftmost digit, prints \"number[0] = N\" and backs off N x 10 cm.\n"
    "Each stage of the digit detection shows in a window and waits for a key; without a\n"
    "display it prints \"[title] press Enter\" on standard error and waits for Enter.\n"
    "\n"
    "Settings (environment):\n" USAGE_DEVICE_SETTINGS
    "  ROBOT_CAMERA         frame sources instead of the cameras (entry N for index N)\n"
    "  DISPLAY, WAYLAND_DISPLAY  the display for the detection's windows\n"
    "\n"
    "Exit status: 0 after a run (also when no digit was read: then nothing moves);\n"
    "255 when the board or a ranger cannot be opened, no distance is typed, or the image\n"
    "library fails; 2 for an argument other than -h or --help.\n" USAGE_LOST_AND_SIGNALS;

int main(int argc, char **argv) {
    int status;
    if (usage_parse(argc, argv, help, &status) != 0) {
        return status;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (arduino_open() != 0) {
        return -1;
    }
    request_stop_on_signal();
    if (uss_open_l() != 0 || uss_open_r() != 0) {
        return -1;
    }
    int distance;
    if (prompt_distance(&distance) != 0) {
        arduino_close();
        return -1;
    }

    int corrected = direction_correct(distance);
    /* The module that lost its device has said so. */
    if (arduino_lost() || uss_lost()) {
        return -1;
    }
    puts(corrected == 0 ? "finished to correct" : "failed to correct");

    try {
        number_detect(distance);
    } catch (const cv::Exception &error) {
        printf("image library error: %s\n", error.err.c_str());
        arduino_close();
        return -1;
    }
    int number;
    number_get(&number);
    printf("number[%d] = %d\n", 0, number);
    /* -1 is "no digit", not a digit: it must not drive the robot. */
    if (number != -1) {
        request_set_runmode(RUN_STRAIGHT, 20, -10 * number);
        if (arduino_lost()) {
            return -1;
        }
    }
    arduino_close();
    return 0;
}
