/*
 * Checks the frame codec in both directions without a board. A record of three 16-bit fields
 * becomes six middle bytes in arduino_encode2 and seven frame bytes in arduino_encode1;
 * arduino_decode1 and arduino_decode2 go back the same way. A table of worked examples fixes the
 * exact bytes of each stage, and seeded random records and frames then check that nothing is lost
 * on the round trip.
 */
#include "robot/arduino.h"
#include "tests/link/pty_pair.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using linktest::Bytes;
using linktest::bytes_of;
using linktest::hex_of;

// One record at its three stages. The middle form holds the fields high byte first in two's
// complement, so -30 is FF E2.
struct WorkedExample {
    command_data_t record;
    const char *middle;
    const char *frame;
};

// The frame cuts the 48 middle bits into groups of seven. For (2, 20, 100) these are 00 00 40 01
// 20 01, and the last six bits, 100100, move up by one to give 48. The first byte then gets bit 7
// as its start bit, 00 becoming 80.
const WorkedExample worked_examples[] = {
    {{2, 20, 100}, "00 02 00 14 00 64", "80 00 40 01 20 01 48"},
    {{10, 0, 0}, "00 0A 00 00 00 00", "80 02 40 00 00 00 00"},
    {{2, 20, -30}, "00 02 00 14 FF E2", "80 00 40 01 27 7F 44"},
    {{3, 10, -5}, "00 03 00 0A FF FB", "80 00 60 00 57 7F 76"},
    {{2, 0, 0}, "00 02 00 00 00 00", "80 00 40 00 00 00 00"},
    {{-1, -1, -1}, "FF FF FF FF FF FF", "FF 7F 7F 7F 7F 7F 7E"},
    {{1, 0, 0}, "00 01 00 00 00 00", "80 00 20 00 00 00 00"},
    {{12, 0, 0}, "00 0C 00 00 00 00", "80 03 00 00 00 00 00"},
    {{745, 0, 0}, "02 E9 00 00 00 00", "81 3A 20 00 00 00 00"},
    {{32767, -32768, 1}, "7F FF 80 00 00 01", "BF 7F 70 00 00 00 02"},
};

std::string label(const command_data_t &record) {
    return "record (" + std::to_string(record.cmd) + ", " + std::to_string(record.val1) + ", " +
           std::to_string(record.val2) + ")";
}

Bytes bytes_of(const middle_data_t &middle) {
    return Bytes(middle.data, middle.data + 6);
}
Bytes bytes_of(const serial_data_t &frame) {
    return Bytes(frame.data, frame.data + 7);
}

// The hex must not name more than six bytes, since the copy does not check the array's size; fewer
// leave the rest zero.
middle_data_t middle_of(const std::string &hex) {
    middle_data_t middle{};
    Bytes bytes = linktest::bytes_of(hex);
    std::copy(bytes.begin(), bytes.end(), middle.data);
    return middle;
}

// As above, with room for seven bytes.
serial_data_t frame_of(const std::string &hex) {
    serial_data_t frame{};
    Bytes bytes = linktest::bytes_of(hex);
    std::copy(bytes.begin(), bytes.end(), frame.data);
    return frame;
}

void expect_record(const command_data_t &expected, const command_data_t &actual) {
    EXPECT_EQ(expected.cmd, actual.cmd);
    EXPECT_EQ(expected.val1, actual.val1);
    EXPECT_EQ(expected.val2, actual.val2);
}

TEST(Codec, WorkedExamplesEncodeToTheirFrames) {
    for (const auto &example : worked_examples) {
        SCOPED_TRACE(label(example.record));
        middle_data_t middle = arduino_encode2(example.record);
        EXPECT_EQ(example.middle, hex_of(bytes_of(middle)));
        EXPECT_EQ(example.frame, hex_of(bytes_of(arduino_encode1(middle))));
    }
}

TEST(Codec, WorkedExampleFramesDecodeToTheirRecords) {
    for (const auto &example : worked_examples) {
        SCOPED_TRACE(label(example.record));
        middle_data_t middle = arduino_decode1(frame_of(example.frame));
        EXPECT_EQ(example.middle, hex_of(bytes_of(middle)));
        // Decodes the table's middle bytes and not the result above, so a fault in the first stage
        // does not show up as one in the second.
        expect_record(example.record, arduino_decode2(middle_of(example.middle)));
    }
}

TEST(Codec, SevenFFDecodesToMinusOnes) {
    command_data_t record = arduino_decode2(arduino_decode1(frame_of("FF FF FF FF FF FF FF")));
    expect_record({-1, -1, -1}, record);
}

// The decoder masks these bits and does not check them: the first row has no start bit, and the
// second is the same frame with all eight of them set, yet both give (2, 20, 100). Refusing bad
// framing is left to whoever reads the bytes.
TEST(Codec, BitsOutsideThePayloadPlayNoPartInDecoding) {
    // Bit 7 of every byte and bit 0 of the last carry no payload.
    const struct {
        const char *frame;
        command_data_t record;
    } cases[] = {
        {"00 00 40 01 20 01 48", {2, 20, 100}}, {"80 80 C0 81 A0 81 C9", {2, 20, 100}},
        {"FF FF FF FF FF FF FF", {-1, -1, -1}}, {"7F 7F 7F 7F 7F 7F 7E", {-1, -1, -1}},
        {"80 00 00 00 00 00 01", {0, 0, 0}},    {"00 80 80 80 80 80 81", {0, 0, 0}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.frame);
        expect_record(row.record, arduino_decode2(arduino_decode1(frame_of(row.frame))));
    }
}

TEST(Codec, SeededRandomRecordsSurviveTheRoundTrip) {
    std::mt19937 random(20240611);
    // Drawn as int over the full 16-bit range, so the casts below change no value.
    std::uniform_int_distribution<int> field(-32768, 32767);
    for (int i = 0; i < 20000; ++i) {
        command_data_t record = {static_cast<int16_t>(field(random)),
                                 static_cast<int16_t>(field(random)),
                                 static_cast<int16_t>(field(random))};
        SCOPED_TRACE(label(record));
        serial_data_t frame = arduino_encode1(arduino_encode2(record));
        // Bit 7 marks the first byte and no other; a reader relies on this to find where a frame
        // begins.
        ASSERT_EQ(0x80, frame.data[0] & 0x80) << "start bit";
        for (int k = 1; k < 7; ++k) {
            ASSERT_EQ(0, frame.data[k] & 0x80) << "bit 7 of byte " << k;
        }
        ASSERT_EQ(0, frame.data[6] & 0x01) << "spare bit";
        command_data_t back = arduino_decode2(arduino_decode1(frame));
        ASSERT_EQ(record.cmd, back.cmd);
        ASSERT_EQ(record.val1, back.val1);
        ASSERT_EQ(record.val2, back.val2);
    }
}

// Starts from arbitrary bytes, so bit 7 and the spare bit may hold anything; only the payload has
// to come back.
TEST(Codec, SeededRandomFramesSurviveTheRoundTripOfTheirPayload) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 20000; ++i) {
        serial_data_t frame;
        for (auto &b : frame.data) {
            b = static_cast<uint8_t>(byte(random));
        }
        SCOPED_TRACE(hex_of(bytes_of(frame)));
        serial_data_t again =
            arduino_encode1(arduino_encode2(arduino_decode2(arduino_decode1(frame))));
        for (int k = 0; k < 6; ++k) {
            ASSERT_EQ(frame.data[k] & 0x7F, again.data[k] & 0x7F) << "byte " << k;
        }
        // The new byte is compared unmasked, so it must also have bit 7 and the spare bit clear:
        // C9 has to come back as 48.
        ASSERT_EQ(frame.data[6] & 0x7E, again.data[6]) << "byte 6";
    }
}

} // namespace
