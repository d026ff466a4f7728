// Drives towards the wall until a ranger reads the typed distance, then backs
// off.
#include "programs/prompt.h"
#include "programs/usage.h"
#include "robot/arduino.h"
#include "robot/request.h"
#include "robot/uss.h"

#include <stdio.h>
#include <unistd.h>

static const char help[] =
    "Usage: range_approach_check\n"
    "Drives towards the wall until a ranger reads the distance typed after \"dist? [cm]\"\n"
    "or less, printing both readings every pass, then stops, waits 2 s and backs off 30 cm.\n"
    "The rangers read 32 to 616 cm: a shorter distance is never reached.\n"
    "\n"
    "Settings (environment):\n" USAGE_DEVICE_SETTINGS "\n"
    "Exit status: 0 after a run; 255 when the board or a ranger cannot be opened or no\n"
    "distance is typed; 2 for an argument other than -h or --help.\n" USAGE_LOST_AND_SIGNALS;

int main(int argc, char **argv) {
    int status;
    if (usage_parse(argc, argv, help, &status) != 0) {
        return status;
    }
    // Keeps the readings appearing line by line when stdout is a pipe, where full buffering is the
    // default.
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (arduino_open() != 0) {
        return -1;
    }
    request_stop_on_signal();
    if (uss_open_l() != 0 || uss_open_r() != 0) {
        return -1;
    }
    /* A second probe of both: the run goes on while one ranger answers. */
    if (uss_open_l() != 0) {
        puts(" left uss open faild !!");
        if (uss_open_r() != 0) {
            puts(" right uss open faild !!");
            return -1;
        }
    } else if (uss_open_r() != 0) {
        puts(" right uss open faild !!");
    }
    int target;
    // Nothing has been told to move yet, so closing the port is enough; target stays unset when
    // this fails.
    if (prompt_distance(&target) != 0) {
        arduino_close();
        return -1;
    }

    // -1 marks a missing reading and is kept out of the comparison: with target 50, -1 <= 50 would
    // end the approach at once. One ranger is enough: l = -1 and r = 48 stops it, while l = 60 and
    // r = 51 goes on.
    int l, r;
    do {
        request_set_runmode(RUN_STRAIGHT, 20, 100);
        if (arduino_lost()) {
            return -1;
        }
        l = uss_get_l();
        r = uss_get_r();
        /* Out-of-window readings go on; rangers that are gone do not. */
        if (uss_lost()) {
            // The board still answers to orders here, so it is stopped before the program leaves.
            request_set_runmode(RUN_STRAIGHT, 0, 0);
            return -1;
        }
        printf("uss_l = %6ld, uss_r = %6ld\n", (long)l, (long)r);
        usleep(10000);
    } while (!((l != -1 && l <= target) || (r != -1 && r <= target)));

    // Replaces the last forward order, which would otherwise still stand during the 2 s pause.
    request_set_runmode(RUN_STRAIGHT, 0, 0);
    if (arduino_lost()) {
        return -1;
    }
    usleep(2000000);
    request_set_runmode(RUN_STRAIGHT, 20, -30);
    if (arduino_lost()) {
        return -1;
    }
    arduino_close();
    return 0;
}
