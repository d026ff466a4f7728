// The link's frame hunt and decoder on whatever bytes the port holds: a board
// that sends noise, cut frames or frames of another protocol. The serial
// layer is played from the input, so the hunt runs exactly as on the robot.
#include "robot/arduino.h"
#include "tests/fuzz/check.h"
#include "wiringSerial.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

std::vector<uint8_t> port;
size_t next = 0;

// The hunt as the link must run it: drop bytes until a start byte has six
// followers buffered behind it; fewer than seven buffered is no frame.
struct Hunt {
    bool found = false;
    size_t consumed = 0;
    serial_data_t frame{};
};

Hunt expected_hunt(const std::vector<uint8_t> &bytes, size_t from) {
    Hunt hunt;
    size_t i = from;
    while (bytes.size() - i >= 7) {
        if (bytes[i] & 0x80) {
            hunt.found = true;
            for (int k = 0; k < 7; ++k) {
                hunt.frame.data[k] = bytes[i + k];
            }
            hunt.consumed = i + 7 - from;
            return hunt;
        }
        ++i;
    }
    hunt.consumed = i - from;
    return hunt;
}

} // namespace

extern "C" {

int serialOpen(const char *, const int) {
    return 3;
}

void serialClose(const int) {}

int serialDataAvail(const int) {
    return static_cast<int>(port.size() - next);
}

int serialGetchar(const int) {
    return next < port.size() ? port[next++] : -1;
}

int LLVMFuzzerInitialize(int *, char ***) {
    // The link's status lines are not what is under test.
    return freopen("/dev/null", "w", stdout) == nullptr ? -1 : 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    port.assign(data, data + size);
    next = 0;
    while (true) {
        size_t before = next;
        Hunt want = expected_hunt(port, before);
        command_data_t record = {11, 22, 33};
        int got = arduino_receive(&record);
        FUZZ_CHECK((got == 0) == want.found);
        FUZZ_CHECK(next - before == want.consumed);
        if (got != 0) {
            // Untouched on failure.
            FUZZ_CHECK(record.cmd == 11 && record.val1 == 22 && record.val2 == 33);
            break;
        }
        // Decoding is the inverse of encoding: only the start bit, the clear
        // bit 7 of the followers and the spare bit differ.
        serial_data_t again = arduino_encode1(arduino_encode2(record));
        FUZZ_CHECK(again.data[0] == (want.frame.data[0] | 0x80));
        for (int k = 1; k < 6; ++k) {
            FUZZ_CHECK(again.data[k] == (want.frame.data[k] & 0x7F));
        }
        FUZZ_CHECK(again.data[6] == (want.frame.data[6] & 0x7E));
        command_data_t back = arduino_decode2(arduino_decode1(again));
        FUZZ_CHECK(back.cmd == record.cmd && back.val1 == record.val1 && back.val2 == record.val2);
    }
    // Clearing empties whatever is left.
    arduino_clear();
    FUZZ_CHECK(next == port.size());
    return 0;
}
}
