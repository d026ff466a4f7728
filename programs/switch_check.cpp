// Drives while printing the switches until the front switch closes, then
// backs off.
#include "programs/usage.h"
#include "robot/arduino.h"
#include "robot/io.h"
#include "robot/request.h"

#include <stdio.h>
#include <unistd.h>

static const char help[] =
    "Usage: switch_check\n"
    "Drives straight ahead, printing the front, left and right switches every 100 ms\n"
    "(1 open, 0 closed), until the front switch closes; then stops, waits 2 s and backs\n"
    "off 30 cm.\n"
    "\n"
    "Settings (environment):\n" USAGE_DEVICE_SETTINGS "\n"
    "Exit status: 0 after a run; 255 when the switches or the board cannot be opened;\n"
    "2 for an argument other than -h or --help.\n" USAGE_LOST_AND_SIGNALS;

int main(int argc, char **argv) {
    int status;
    // Parsed before any device is opened, so --help or a stray argument cannot move the robot.
    if (usage_parse(argc, argv, help, &status) != 0) {
        return status;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (io_open() != 0) {
        return -1;
    }
    if (arduino_open() != 0) {
        return -1;
    }
    request_stop_on_signal();

    // A negative value means unreadable. Only switch_f ends the loop normally: with switch_f = 1
    // and switch_l = 0 the robot drives on.
    int switch_f, switch_l, switch_r;
    do {
        request_set_runmode(RUN_STRAIGHT, 20, 100);
        if (arduino_lost()) {
            return -1;
        }
        io_get_sw(&switch_f, &switch_l, &switch_r);
        /* A switch that cannot be read cannot tell us we touch: stop. */
        if (switch_f < 0 || switch_l < 0 || switch_r < 0) {
            request_set_runmode(RUN_STRAIGHT, 0, 0);
            return -1;
        }
        printf("switch_f = %d, switch_l = %d, switch_r = %d\n", switch_f, switch_l, switch_r);
        // The loop condition uses the reading taken before this sleep, so the stop follows a
        // closed front switch about 100 ms after it was read.
        usleep(100000);
    } while (switch_f != 0);

    request_set_runmode(RUN_STRAIGHT, 0, 0);
    // Checked ahead of the pause, so a dead port ends the run at once.
    if (arduino_lost()) {
        return -1;
    }
    usleep(2000000);
    request_set_runmode(RUN_STRAIGHT, 20, -30);
    // The back-off is the last order, so the status also tells whether the port was lost in
    // sending it.
    return arduino_lost() ? -1 : 0;
}
