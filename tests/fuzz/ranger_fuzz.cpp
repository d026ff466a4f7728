// The rangers' module on whatever the bus gives back: each register read
// answers the next input byte, or fails; the probe and the reading must make
// of that exactly what the window of trusted readings allows.
#include "robot/uss.h"
#include "tests/fuzz/check.h"
#include "wiringPiI2C.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace {

const uint8_t *input;
size_t left;
int last_low = 0, last_high = 0;

// A flag byte before each answer: its bit 0 fails the transfer.
int next_answer(int *value) {
    if (left < 2) {
        return -1;
    }
    uint8_t flag = input[0];
    *value = input[1];
    input += 2;
    left -= 2;
    return (flag & 1) ? -1 : 0;
}

} // namespace

extern "C" {

// The 50 ms ranging wait is real time; here it would only slow the search.
int usleep(useconds_t) {
    return 0;
}

int wiringPiI2CSetup(const int) {
    return 5;
}

int wiringPiI2CReadReg8(int, int reg) {
    int value;
    if (next_answer(&value) != 0) {
        errno = EIO;
        value = -1;
    }
    if (reg == 3) {
        last_low = value;
    } else if (reg == 2) {
        last_high = value;
    }
    return value;
}

int wiringPiI2CWriteReg8(int, int, int) {
    return 0;
}

int LLVMFuzzerInitialize(int *, char ***) {
    return freopen("/dev/null", "w", stdout) == nullptr ? -1 : 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input = data;
    left = size;
    int probe_flag = left >= 2 ? input[0] & 1 : 1;
    int probe = left >= 2 ? input[1] : -1;
    int opened = uss_open_l();
    FUZZ_CHECK((opened == 0) == (probe_flag == 0 && probe == 6));
    if (opened != 0) {
        return 0;
    }
    while (left >= 4) {
        last_low = last_high = 0;
        int reading = uss_get_l();
        // A failed read enters as the byte 0xFF.
        unsigned raw = (static_cast<unsigned>(last_high) & 0xFF) * 256 +
                       (static_cast<unsigned>(last_low) & 0xFF);
        int want = raw >= 16 && raw <= 600 ? static_cast<int>(raw) + 16 : -1;
        FUZZ_CHECK(reading == want);
    }
    return 0;
}
}
