// Drives straight until any of the four contact switches closes.
#include "programs/usage.h"
#include "robot/arduino.h"
#include "robot/io.h"
#include "robot/request.h"

#include <stdio.h>
#include <unistd.h>

static const char help[] =
    "Usage: bump_run\n"
    "Drives straight ahead, printing the front, left, right and back switches every\n"
    "100 ms (1 open, 0 closed), until any of them closes; then stops.\n"
    "\n"
    "Settings (environment):\n" USAGE_DEVICE_SETTINGS "\n"
    "Exit status: 0 after a run; 255 when the switches or the board cannot be opened;\n"
    "2 for an argument other than -h or --help.\n" USAGE_LOST_AND_SIGNALS;

int main(int argc, char **argv) {
    int status;
    if (usage_parse(argc, argv, help, &status) != 0) {
        return status;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    // The switches come first, so a failure here ends the program before the board's port is
    // opened.
    if (io_open() != 0) {
        return -1;
    }
    if (arduino_open() != 0) {
        return -1;
    }
    request_stop_on_signal();

    // Declared outside the loop because its condition reads them.
    int front, left, right, back;
    do {
        // The order goes out ahead of the first reading, so a switch already closed at the start
        // still sees one drive order before the stop.
        request_set_runmode(RUN_STRAIGHT, 20, 100);
        if (arduino_lost()) {
            return -1;
        }
        io_get_sw(&front, &left, &right, &back);
        /* A switch that cannot be read cannot tell us we touch: stop. */
        if (front < 0 || left < 0 || right < 0 || back < 0) {
            request_set_runmode(RUN_STRAIGHT, 0, 0);
            return -1;
        }
        usleep(100000);
    } while (front && left && right && back);

    request_set_runmode(RUN_STRAIGHT, 0, 0);
    // The stop order itself can be what finds the port gone, so the loss is checked once more for
    // the exit status.
    return arduino_lost() ? -1 : 0;
}
