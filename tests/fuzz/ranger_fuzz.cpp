// The rangers' module on whatever the bus gives back: each transfer takes a
// flag byte from the input (bit 0: it fails, bit 1: because the bus itself
// is gone) and a read its value byte. The probe and the reading must make of
// that exactly what the window of trusted readings allows, and a bus that is
// gone must be noticed.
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
bool bus_went = false;

// 0, or -1 with errno set as the device layer sets it.
int next_transfer() {
    if (left < 1) {
        errno = EIO;
        return -1;
    }
    uint8_t flag = *input++;
    --left;
    if ((flag & 1) == 0) {
        return 0;
    }
    errno = (flag & 2) ? ENOTCONN : EIO;
    bus_went = bus_went || errno == ENOTCONN;
    return -1;
}

int next_byte() {
    if (left < 1) {
        return 0;
    }
    --left;
    return *input++;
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
    int value = next_transfer() == 0 ? next_byte() : -1;
    if (reg == 3) {
        last_low = value;
    } else if (reg == 2) {
        last_high = value;
    }
    return value;
}

int wiringPiI2CWriteReg8(int, int, int) {
    return next_transfer();
}

int LLVMFuzzerInitialize(int *, char ***) {
    return freopen("/dev/null", "w", stdout) == nullptr ? -1 : 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input = data;
    left = size;
    bus_went = false;
    bool probe_ok = size >= 2 && (data[0] & 1) == 0 && data[1] == 6;
    int opened = uss_open_l();
    FUZZ_CHECK((opened == 0) == probe_ok);
    if (opened != 0) {
        return 0;
    }
    while (left > 0) {
        last_low = last_high = 0;
        int reading = uss_get_l();
        // A failed read enters as the byte 0xFF.
        unsigned raw = (static_cast<unsigned>(last_high) & 0xFF) * 256 +
                       (static_cast<unsigned>(last_low) & 0xFF);
        int want = raw >= 16 && raw <= 600 ? static_cast<int>(raw) + 16 : -1;
        FUZZ_CHECK(reading == want);
    }
    FUZZ_CHECK(!bus_went || uss_lost());
    return 0;
}
}
