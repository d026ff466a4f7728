// Opens the link, starts a long straight run, arms the stop on SIGINT and
// SIGTERM, says "ready" and waits to be signalled.
#include "robot/arduino.h"
#include "robot/request.h"

#include <stdio.h>
#include <unistd.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (arduino_open() != 0) {
        return -1;
    }
    request_set_runmode(RUN_STRAIGHT, 20, 100);
    request_stop_on_signal();
    puts("ready");
    for (;;) {
        pause();
    }
}
