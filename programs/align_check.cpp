// Runs the wall alignment alone for the typed distance, then backs off.
#include "programs/prompt.h"
#include "programs/usage.h"
#include "robot/arduino.h"
#include "robot/direction.h"
#include "robot/request.h"
#include "robot/uss.h"

#include <stdio.h>
#include <unistd.h>

// The usage.h macros are string literals, so the compiler joins them into this one text. The 255
// it names is main's -1 cut to the eight bits an exit status keeps.
static const char help[] =
    "Usage: align_check\n"
    "Squares the robot up to the wall at the distance typed after \"dist? [cm]\", prints\n"
    "\"finished to correct\" or \"failed to correct\", waits 2 s and backs off 30 cm.\n"
    "\n"
    "Settings (environment):\n" USAGE_DEVICE_SETTINGS "\n"
    "Exit status: 0 after a run, squared up or not; 255 when the board or a ranger\n"
    "cannot be opened or no distance is typed; 2 for an argument other than -h or "
    "--help.\n" USAGE_LOST_AND_SIGNALS;

int main(int argc, char **argv) {
    int status;
    if (usage_parse(argc, argv, help, &status) != 0) {
        return status;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (arduino_open() != 0) {
        return -1;
    }
    // Comes after arduino_open, whose port carries the stop, and before anything is told to move.
    request_stop_on_signal();
    if (uss_open_l() != 0 || uss_open_r() != 0) {
        return -1;
    }
    int target;
    if (prompt_distance(&target) != 0) {
        arduino_close();
        return -1;
    }

    // The result is held until the losses are checked, since a lost device ends the run with
    // neither verdict. A mere failure to square up still leads to the back-off and status 0.
    int corrected = direction_correct(target);
    /* The module that lost its device has said so. */
    if (arduino_lost() || uss_lost()) {
        return -1;
    }
    puts(corrected == 0 ? "finished to correct" : "failed to correct");

    usleep(2000000);
    // The sign gives the direction: -30 backs off 30 cm.
    request_set_runmode(RUN_STRAIGHT, 20, -30);
    if (arduino_lost()) {
        return -1;
    }
    arduino_close();
    return 0;
}
