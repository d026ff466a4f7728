// Opens the link, starts a long straight run, arms the stop on the signals,
// says "ready" and waits to be signalled; with "flood", it sends the straight
// run again and again without a pause instead of waiting.
#include "robot/arduino.h"
#include "robot/request.h"

#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    // SIGQUIT would leave a core file in the test's directory.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (arduino_open() != 0) {
        return -1;
    }
    request_set_runmode(RUN_STRAIGHT, 20, 100);
    request_stop_on_signal();
    puts("ready");
    int flood = argc > 1 && strcmp(argv[1], "flood") == 0;
    for (;;) {
        if (flood) {
            request_set_runmode(RUN_STRAIGHT, 20, 100);
        } else {
            pause();
        }
    }
}
