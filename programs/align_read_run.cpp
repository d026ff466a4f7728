// Squares the robot up to the wall at the typed distance, reads the leftmost
// digit on the wall and backs off 10 cm per unit of it.
#include "programs/prompt.h"
#include "robot/arduino.h"
#include "robot/direction.h"
#include "robot/request.h"
#include "robot/uss.h"
#include "vision/number_detect.h"

#include <opencv2/core.hpp>
#include <stdio.h>

int main() {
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
