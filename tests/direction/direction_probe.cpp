// Runs one wall alignment for the target typed on standard input and prints
// what direction_correct gave, so that a test can see both its lines and its
// result.
#include "robot/arduino.h"
#include "robot/direction.h"
#include "robot/request.h"
#include "robot/uss.h"

#include <cstdio>

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (arduino_open() != 0) {
        return 1;
    }
    request_stop_on_signal();
    if (uss_open_l() != 0 || uss_open_r() != 0) {
        arduino_close();
        return 1;
    }
    int target = 0;
    if (std::scanf("%d", &target) != 1) {
        std::puts("direction_probe: no target on standard input");
        arduino_close();
        return 2;
    }
    std::printf("result = %d\n", direction_correct(target));
    arduino_close();
    return 0;
}
