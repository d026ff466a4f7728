// Drives straight until any of the four contact switches closes.
#include "robot/arduino.h"
#include "robot/io.h"
#include "robot/request.h"

#include <stdio.h>
#include <unistd.h>

int main() {
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (io_open() != 0) {
        return -1;
    }
    if (arduino_open() != 0) {
        return -1;
    }
    request_stop_on_signal();

    int front, left, right, back;
    do {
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
    return arduino_lost() ? -1 : 0;
}
