/*
 * Drives the robot's serial link against a pseudo-terminal played by the test, and against a
 * simulated board where the board's boot timing matters. Tests on the fixture start with an open
 * link: they put bytes on the master and check what a read, receive or clear makes of them, or
 * they send and check the bytes that come out. The later tests open the link themselves, because
 * the open's result, messages and waiting are what they check. They set ROBOT_SERIAL_DEVICE before
 * opening, since the open takes the port's path from it, and close the link again where the open
 * succeeded.
 */
#include "robot/arduino.h"
#include "tests/link/link_rigs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using linktest::Bytes;
using linktest::bytes_of;
using linktest::hex_of;
using linktest::PtyPair;
using linktest::ScopedEnv;

std::string hex_of_frame(const serial_data_t &frame) {
    return hex_of(Bytes(frame.data, frame.data + 7));
}

// The robot side of the link, opened on a pseudo-terminal the test plays the
// board on.
class OpenLink : public linktest::PlayedBoard {};

// One row is the content of the queue and what a single read must make of it. When result is -1,
// left shows how far the hunt got before it gave up.
struct HuntCase {
    const char *name;
    const char *buffered;
    int result;
    const char *frame; // the frame read, when result is 0
    const char *left;  // what stays buffered
};

// The read drops bytes without bit 7 while at least seven are buffered, then takes seven as they
// come. From 01 to 09 it drops 01, 02 and 03 and stops, because the six left cannot hold a frame.
// Once a start byte is accepted, a later byte with bit 7 set does not restart the frame: in the
// last row the second 80 becomes the fifth byte, and 01 20 01 48 stays behind.
const HuntCase hunt_cases[] = {
    {"exactly seven, start bit set", "80 00 40 01 20 01 48", 0, "80 00 40 01 20 01 48", ""},
    {"exactly seven, start bit clear", "00 00 40 01 20 01 48", -1, "", "00 40 01 20 01 48"},
    {"six bytes", "80 00 40 01 20 01", -1, "", "80 00 40 01 20 01"},
    {"one start byte", "80", -1, "", "80"},
    {"nothing", "", -1, "", ""},
    {"three strays before a frame", "11 22 33 80 00 40 01 20 01 48", 0, "80 00 40 01 20 01 48", ""},
    {"bit 7 set among the followers", "80 00 C0 01 A0 01 48", 0, "80 00 C0 01 A0 01 48", ""},
    {"a start byte among the followers", "80 02 40 80 00 00 00", 0, "80 02 40 80 00 00 00", ""},
    {"two frames", "80 00 40 01 20 01 48 80 02 40 00 00 00 00", 0, "80 00 40 01 20 01 48",
     "80 02 40 00 00 00 00"},
    {"a stray, then too few behind the start byte", "11 22 80 00 40 01 20", -1, "",
     "22 80 00 40 01 20"},
    {"strays until six remain", "01 02 03 04 05 06 07 08 09", -1, "", "04 05 06 07 08 09"},
    {"a frame behind a start byte short of followers", "80 00 40 01 80 00 40 01 20 01 48", 0,
     "80 00 40 01 80 00 40", "01 20 01 48"},
};

TEST_F(OpenLink, ReadHuntsForAFrameInWhatIsBuffered) {
    for (const auto &row : hunt_cases) {
        SCOPED_TRACE(row.name);
        // The outcome depends on the exact content of the queue, so a byte left from the row
        // before would falsify this one.
        ASSERT_EQ(0, pty.buffered());
        pty.put(bytes_of(row.buffered));
        serial_data_t frame;
        // The filler occurs in no row, so a failed read that stored even part of a frame would
        // show.
        std::fill(std::begin(frame.data), std::end(frame.data), 0xEE);
        ASSERT_EQ(row.result, arduino_read(&frame));
        if (row.result == 0) {
            EXPECT_EQ(row.frame, hex_of_frame(frame));
        } else {
            EXPECT_EQ("EE EE EE EE EE EE EE", hex_of_frame(frame)) << "frame written on failure";
        }
        // Taking the rest both checks it and empties the queue for the next row.
        EXPECT_EQ(row.left, hex_of(pty.take_buffered()));
    }
}

TEST_F(OpenLink, SecondOfTwoBufferedFramesIsReadNext) {
    pty.put(bytes_of("80 00 40 01 20 01 48 80 02 40 00 00 00 00"));
    serial_data_t first, second, none;
    ASSERT_EQ(0, arduino_read(&first));
    ASSERT_EQ(0, arduino_read(&second));
    // The third read finds nothing, so the first two consumed exactly seven bytes apiece.
    EXPECT_EQ(-1, arduino_read(&none));
    EXPECT_EQ("80 00 40 01 20 01 48", hex_of_frame(first));
    EXPECT_EQ("80 02 40 00 00 00 00", hex_of_frame(second));
}

// The frame carries three signed 16-bit values, high bits first, seven bits to a byte. In 80 00 40
// 01 20 01 48 the first two bytes and the top two bits of 40 give cmd 2; the low five bits of 40,
// then 01 and the top four bits of 20 give val1 20; the low three bits of 20, then 01 and the top
// six bits of 48 give val2 100.
TEST_F(OpenLink, ReceiveDecodesTheFrameAndLeavesTheRecordAloneWithoutOne) {
    // The second row sets bit 7 in the followers and the unused lowest bit of the last byte, and
    // must decode like the first. In the fourth, three strays go first, then 81 3A 20 gives 512 +
    // 233 = 745.
    const struct {
        const char *buffered;
        int result;
        command_data_t record;
    } cases[] = {
        {"80 00 40 01 20 01 48", 0, {2, 20, 100}},
        {"80 00 C0 81 A0 81 C9", 0, {2, 20, 100}},
        {"FF 7F 7F 7F 58 00 00", 0, {-1, -5, 0}},
        {"13 2A 05 81 3A 20 00 00 00 00", 0, {745, 0, 0}},
        {"80 00 40 01 20 01", -1, {111, 222, 333}},
        {"05 00 40 01 20 01 48", -1, {111, 222, 333}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.buffered);
        pty.put(bytes_of(row.buffered));
        // These values match no decoded row, so the failing rows can tell an untouched record from
        // a written one.
        command_data_t record = {111, 222, 333};
        EXPECT_EQ(row.result, arduino_receive(&record));
        EXPECT_EQ(row.record.cmd, record.cmd);
        EXPECT_EQ(row.record.val1, record.val1);
        EXPECT_EQ(row.record.val2, record.val2);
        // The failing rows leave six bytes behind, which would otherwise run into the next row's
        // frame.
        pty.take_buffered();
    }
}

// Negative values go out in two's complement: -30 is FFE2, which spreads over the low three bits
// of 27, all of 7F and the top six bits of 44.
TEST_F(OpenLink, SendWritesTheSevenBytesOfTheRecord) {
    const struct {
        command_data_t record;
        const char *frame;
    } cases[] = {
        {{2, 20, 100}, "80 00 40 01 20 01 48"}, {{10, 0, 0}, "80 02 40 00 00 00 00"},
        {{2, 20, -30}, "80 00 40 01 27 7F 44"}, {{3, 10, -5}, "80 00 60 00 57 7F 76"},
        {{2, 0, 0}, "80 00 40 00 00 00 00"},    {{-1, -1, -1}, "FF 7F 7F 7F 7F 7F 7E"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.frame);
        arduino_send(row.record);
        EXPECT_EQ(row.frame, hex_of(pty.take_written(7)));
    }
}

TEST_F(OpenLink, WritePassesEveryByteUnchanged) {
    // Bytes a terminal would translate or act on: CR, LF, XON, XOFF, ^C, DEL.
    serial_data_t frame = {{0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0xFF}};
    // The first byte has no start bit, so this also shows that the write passes the frame on as
    // given and leaves packing to the send.
    arduino_write(frame);
    EXPECT_EQ("0D 0A 11 13 03 7F FF", hex_of(pty.take_written(7)));
}

// The rows cover an empty queue, part of a frame, a frame with strays behind it, and control
// bytes, so the clear may not depend on frame boundaries.
TEST_F(OpenLink, ClearDropsEverythingBuffered) {
    const char *cases[] = {"", "80", "80 00 40 01 20 01 48 11 22", "0D 0A 11 13 03 7F FF 00"};
    for (const char *buffered : cases) {
        SCOPED_TRACE(buffered);
        pty.put(bytes_of(buffered));
        arduino_clear();
        EXPECT_EQ(0, pty.buffered());
    }
}

TEST_F(OpenLink, CloseSaysSo) {
    // The capture starts just before the close, so the line printed by the fixture's open is not
    // in it.
    testing::internal::CaptureStdout();
    arduino_close();
    EXPECT_EQ("Arduino closed\n", testing::internal::GetCapturedStdout());
    // TearDown closes again; reopen so that it closes an open port.
    testing::internal::CaptureStdout();
    // The reopen prints its own line, which is captured and discarded to keep it out of the test's
    // output.
    ASSERT_EQ(0, linktest::open_played(pty));
    testing::internal::GetCapturedStdout();
}

TEST_F(OpenLink, AVanishedPortGivesNoFrameAndNothingHangs) {
    // A complete frame is put in first, so the failures below come from the lost port and not from
    // a lack of bytes.
    pty.put(bytes_of("80 00 40 01 20 01 48"));
    pty.hang_up();
    serial_data_t frame;
    command_data_t record = {7, 8, 9};
    EXPECT_EQ(-1, arduino_read(&frame));
    EXPECT_EQ(-1, arduino_receive(&record));
    EXPECT_EQ(7, record.cmd);
    // Neither call reports a result here; that they return at all is the check.
    arduino_clear();
    arduino_send({2, 0, 0});
}

// Whichever call finds the port gone says so, once, and the link stays lost
// until the next open.
TEST(LinkLost, AVanishedPortIsSaidOnceByWhicheverCallFindsIt) {
    // The calls are kept as plain function pointers, which works because the lambdas capture
    // nothing.
    struct Case {
        const char *name;
        void (*find)();
    };
    const Case cases[] = {
        {"a command",
         [] {
             arduino_send({2, 20, 100});
         }},
        {"a receive",
         [] {
             command_data_t record;
             arduino_receive(&record);
         }},
        {"a clear", [] { arduino_clear(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A lost link stays lost until the next open, so each case gets a new terminal and a new
        // open.
        PtyPair pty;
        ScopedEnv device{"ROBOT_SERIAL_DEVICE", pty.slave_path()};
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, linktest::open_played(pty));
        EXPECT_EQ(0, arduino_lost());
        pty.hang_up();
        c.find();
        EXPECT_EQ(1, arduino_lost());
        // Two more calls on the lost link must stay silent: the exact comparison below fails on a
        // second message.
        arduino_send({2, 0, 0});
        arduino_clear();
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ("Arduino opened\nArduino lost: its port " + pty.slave_path() +
                      " is gone, nothing more is sent\n",
                  said);
        arduino_close();
    }
}

// arduino_open's result and what it printed on each stream.
struct Opening {
    int result;
    std::string said;
    std::string err;
};

// With a pty, the test's board answers the open's run-state query.
Opening open_capturing(PtyPair *pty = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Without a pty nothing is played here: the open either fails before a query or is answered,
    // or not, by a simulated board.
    int result = pty != nullptr ? linktest::open_played(*pty) : arduino_open();
    std::string said = testing::internal::GetCapturedStdout();
    return {result, said, testing::internal::GetCapturedStderr()};
}

TEST(LinkOpen, BytesSentBeforeTheOpenAreDroppedBeforeItSaysOpened) {
    PtyPair pty;
    ScopedEnv device("ROBOT_SERIAL_DEVICE", pty.slave_path());
    // The bytes can wait before the open because PtyPair holds the slave open itself. They end in
    // the start of a frame, which would swallow the first bytes of the board's reply if it were
    // not dropped.
    pty.put(bytes_of("80 00 40 01 20 01 48 11 22 80 02"));
    Opening opening = open_capturing(&pty);
    ASSERT_EQ(0, opening.result);
    EXPECT_EQ("Arduino opened\n", opening.said);
    // Zero means that the reply to the open's query was consumed too, not just the old bytes.
    EXPECT_EQ(0, pty.buffered());

    // The link works on after the drain.
    pty.put(bytes_of("80 02 40 00 00 00 00"));
    serial_data_t frame;
    EXPECT_EQ(0, arduino_read(&frame));
    EXPECT_EQ("80 02 40 00 00 00 00", hex_of_frame(frame));
    arduino_close();
}

TEST(LinkOpen, FailureSaysSoOnStdoutAndWhatToDoOnStderr) {
    test::TempDir dir;
    // Nothing creates this file in the directory, so the path cannot lead to a device.
    ScopedEnv device("ROBOT_SERIAL_DEVICE", dir.file("no-such-port"));
    Opening opening = open_capturing();
    EXPECT_EQ(-1, opening.result);
    EXPECT_EQ("failed to open Arduino\n", opening.said);
    EXPECT_NE(std::string::npos, opening.err.find("no such device " + dir.file("no-such-port")));
}

TEST(LinkOpen, WithoutTheVariableItOpensTheBoardsPort) {
    // With a board plugged in the open could succeed, and the failure expected below would not
    // come.
    if (access("/dev/ttyACM0", F_OK) == 0) {
        GTEST_SKIP() << "a real board port is present";
    }
    for (bool set_empty : {false, true}) {
        SCOPED_TRACE(set_empty ? "set but empty" : "unset");
        ScopedEnv device("ROBOT_SERIAL_DEVICE", "");
        if (!set_empty) {
            unsetenv("ROBOT_SERIAL_DEVICE");
        }
        Opening opening = open_capturing();
        EXPECT_EQ(-1, opening.result);
        EXPECT_EQ("failed to open Arduino\n", opening.said);
        EXPECT_NE(std::string::npos, opening.err.find("/dev/ttyACM0")) << opening.err;
    }
}

} // namespace

namespace {

// A board that resets on open: the open waits for its first answer, so the
// first command reaches a board that listens.
TEST(LinkOpen, WaitsForTheBoardToBootSoTheFirstCommandIsNotLost) {
    sim::WorldConfig config = linktest::square_on();
    // This overrides the rig's default of a board that does not reset, which would answer at once.
    config.reset_on_open_ms = 800;
    sim::Trace trace;
    sim::World world(config, trace);
    sim::Board board(world, trace);
    board.start();
    ScopedEnv device("ROBOT_SERIAL_DEVICE", board.device_path());
    auto start = std::chrono::steady_clock::now();
    Opening opening = open_capturing();
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(0, opening.result);
    EXPECT_EQ("Arduino opened\n", opening.said);
    EXPECT_EQ("", opening.err);
    EXPECT_GE(waited, std::chrono::milliseconds(800));
    // The upper bound lies well under the 3 s after which the open gives up on an answer, so it
    // shows that the answer ended the wait.
    EXPECT_LT(waited, std::chrono::milliseconds(1500)) << "it goes on once the board answers";
    EXPECT_FALSE(trace.events("ignored").empty()) << "its first queries went to a booting board";

    arduino_send({2, 20, 20});
    // The motion in the world proves that the board acted on the command, not merely that the
    // bytes were written.
    EXPECT_TRUE(linktest::wait_until([&] { return world.motion() == sim::Motion::straight; },
                                     std::chrono::milliseconds(500)));
    arduino_close();
    board.stop();
}

// Silence is a warning and not a failure: the open waits its full 3 s, reports on stderr and still
// returns 0, so the link must be closed as usual.
TEST(LinkOpen, ABoardThatNeverAnswersIsReportedAndTheOpenGoesOn) {
    sim::Trace trace;
    sim::World world(linktest::with_fault("silent"), trace);
    sim::Board board(world, trace);
    board.start();
    ScopedEnv device("ROBOT_SERIAL_DEVICE", board.device_path());
    auto start = std::chrono::steady_clock::now();
    Opening opening = open_capturing();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_EQ(0, opening.result);
    EXPECT_EQ("Arduino opened\n", opening.said);
    EXPECT_NE(std::string::npos, opening.err.find("no answer from the board on " +
                                                  board.device_path() + " within 3 s"))
        << opening.err;
    arduino_close();
    board.stop();
}

} // namespace

namespace {

TEST(LinkOpen, APortThatGoesWhileTheBoardBootsFailsTheOpen) {
    sim::WorldConfig config = linktest::square_on();
    config.reset_on_open_ms = 1500;
    // The port goes at 0.3 s, long before the board would answer at 1.5 s, so the loss falls
    // inside the open's wait.
    config.port_closes_after_s = 0.3;
    sim::Trace trace;
    sim::World world(config, trace);
    sim::Board board(world, trace);
    board.start();
    ScopedEnv device("ROBOT_SERIAL_DEVICE", board.device_path());
    Opening opening = open_capturing();
    EXPECT_EQ(-1, opening.result);
    // A search instead of an exact match leaves room for other lines on stdout, such as one about
    // the lost port.
    EXPECT_NE(std::string::npos, opening.said.find("failed to open Arduino\n")) << opening.said;
    EXPECT_EQ(std::string::npos, opening.said.find("Arduino opened")) << opening.said;
    board.stop();
}

} // namespace
