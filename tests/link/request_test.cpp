/*
 * Checks the basic requests: commands that are sent without waiting, and queries that clear the
 * receive buffer, send a code and decode the reply that comes in time. Tests with OnBoard run
 * against a simulated board, whose configured faults delay, drop or falsify its answers. Tests
 * with PlayedBoard supply the reply bytes themselves, for codes and values chosen to test the
 * decoding. A query that fails returns -1 and must leave its outputs alone, so the tests preset
 * them with values that the reply would change.
 */
#include "robot/arduino.h"
#include "robot/request.h"
#include "tests/link/link_rigs.h"

#include <gtest/gtest.h>

namespace {

using linktest::bytes_of;
using linktest::hex_of;
using linktest::OnBoard;
using linktest::OneReply;
using linktest::PlayedBoard;
using linktest::rotate_and_read_back;
using linktest::square_on;
using linktest::wait_until;
using linktest::with_fault;

// Stop, straight and rotate go out as codes 1, 2 and 3, and a state outside these falls back to 1,
// the stop. Values are cut to their low 16 bits and read as signed: 65506 - 65536 = -30, 65556 -
// 65536 = 20 and -65436 + 65536 = 100.
TEST(Commands, SendTheirFrameAsIs) {
    const struct {
        const char *name;
        run_state_t state;
        int val1;
        int val2;
        const char *frame;
    } cases[] = {
        {"straight 20, 100", RUN_STRAIGHT, 20, 100, "80 00 40 01 20 01 48"},
        {"straight 20, -30", RUN_STRAIGHT, 20, -30, "80 00 40 01 27 7F 44"},
        {"stop 0, 0 is code 1", RUN_STOP, 0, 0, "80 00 20 00 00 00 00"},
        {"stop keeps its values", RUN_STOP, 20, 100, "80 00 20 01 20 01 48"},
        {"rotate 10, -5", RUN_ROTATE, 10, -5, "80 00 60 00 57 7F 76"},
        {"a state outside the enumeration is code 1", static_cast<run_state_t>(3), 0, 0,
         "80 00 20 00 00 00 00"},
        {"65506 is cut to -30", RUN_STRAIGHT, 20, 65506, "80 00 40 01 27 7F 44"},
        {"65556 is cut to 20", RUN_STRAIGHT, 65556, 100, "80 00 40 01 20 01 48"},
        {"-65436 is cut to 100", RUN_STRAIGHT, 20, -65436, "80 00 40 01 20 01 48"},
        {"straight 20, -10", RUN_STRAIGHT, 20, -10, "80 00 40 01 27 7F 6C"},
        {"straight 0, 0", RUN_STRAIGHT, 0, 0, "80 00 40 00 00 00 00"},
    };
    OnBoard rig;
    ASSERT_EQ(0, rig.opened);
    std::size_t count = 0;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        request_set_runmode(row.state, row.val1, row.val2);
        // The open's own queries are not counted here, so the count starts at one with the first
        // command.
        auto frames = rig.frames(++count);
        ASSERT_EQ(count, frames.size());
        EXPECT_EQ(row.frame, frames.back());
    }
}

TEST(Commands, AreNotPrecededByAClearNorFollowedByARead) {
    OnBoard rig;
    ASSERT_EQ(0, rig.opened);
    // A reply that nobody asked for waits on the robot's side while the command goes out.
    rig.board.send_raw(bytes_of("80 00 20 00 00 00 00"));
    request_set_runmode(RUN_STRAIGHT, 20, 100);
    // Once the board has the frame, the command has done its work and the buffer can be judged.
    ASSERT_EQ(1u, rig.frames(1).size());
    // A clear would have left 0 bytes, and so would a read of the whole frame.
    EXPECT_EQ(7, rig.board.buffered()) << "the command touched the receive buffer";
}

TEST(Queries, SendTheirCodeWithBothValuesZero) {
    OnBoard rig;
    ASSERT_EQ(0, rig.opened);
    run_state_t state;
    int a, b;
    double volts;
    ASSERT_EQ(0, request_get_runmode(&state, &a, &b));
    ASSERT_EQ(0, request_get_dist(&a, &b));
    ASSERT_EQ(0, request_get_batt(&volts));
    // Codes 10, 11 and 12: in 80 02 40 the 02 and the top two bits of 40 make binary 1010.
    std::vector<std::string> expected = {"80 02 40 00 00 00 00", "80 02 60 00 00 00 00",
                                         "80 03 00 00 00 00 00"};
    // Comparing the whole list checks the order, and that no query was repeated.
    EXPECT_EQ(expected, rig.frames(3));
}

TEST(Queries, RunStateFollowsTheMotionInProgress) {
    OnBoard rig;
    ASSERT_EQ(0, rig.opened);
    const struct {
        const char *name;
        run_state_t command;
        int val1;
        int val2;
        run_state_t reported;
    } steps[] = {
        {"straight 20, 1000", RUN_STRAIGHT, 20, 1000, RUN_STRAIGHT},
        {"stop", RUN_STOP, 0, 0, RUN_STOP},
        {"rotate 10, 360", RUN_ROTATE, 10, 360, RUN_ROTATE},
        {"straight 0, 0 stops", RUN_STRAIGHT, 0, 0, RUN_STOP},
    };
    // The steps build on one another: each command replaces the motion left by the step before, so
    // the stop has a straight run to end.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        request_set_runmode(step.command, step.val1, step.val2);
        // The state starts outside the enumeration and the values at 99, so an output that the
        // query failed to write shows.
        run_state_t state = static_cast<run_state_t>(3);
        int val1 = 99, val2 = 99;
        ASSERT_EQ(0, request_get_runmode(&state, &val1, &val2));
        EXPECT_EQ(step.reported, state);
        EXPECT_EQ(0, val1);
        EXPECT_EQ(0, val2);
    }
}

TEST(Queries, ARunPolledToItsEndReportsStop) {
    OnBoard rig;
    ASSERT_EQ(0, rig.opened);
    request_set_runmode(RUN_STRAIGHT, 20, 4); // 100 ms at 40 cm/s
    run_state_t state = RUN_STRAIGHT;
    int val1, val2, polls = 0;
    // The cap keeps a board that never reports a stop from looping here forever; the check after
    // the loop then fails.
    while (state != RUN_STOP && polls < 100) {
        ASSERT_EQ(0, request_get_runmode(&state, &val1, &val2));
        ++polls;
    }
    EXPECT_EQ(RUN_STOP, state);
    EXPECT_GE(polls, 2) << "the first poll must see the run in progress";
    // The run starts 80 cm from the wall and covers 4 cm, which leaves 76.
    EXPECT_NEAR(76.0, rig.world.pose().y_cm, 0.01);
}

// The board sends hundredths of a volt in the cmd field, so 745 reads as 7.45. The last row is the
// lowest value that 16 bits can hold.
TEST(Queries, BatteryInVolts) {
    const struct {
        int hundredths;
        double volts;
    } cases[] = {{745, 7.45}, {0, 0.0}, {-120, -1.2}, {1200, 12.0}, {-32768, -327.68}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.hundredths);
        sim::WorldConfig config = square_on();
        config.battery = row.hundredths;
        OnBoard rig(config);
        ASSERT_EQ(0, rig.opened);
        // No row expects 99, so the row with 0 volts also proves that the output was written.
        double volts = 99;
        ASSERT_EQ(0, request_get_batt(&volts));
        EXPECT_DOUBLE_EQ(row.volts, volts);
    }
}

TEST(Queries, DistanceFromTheBoard) {
    OnBoard rig;
    ASSERT_EQ(0, rig.opened);
    int left = 0, right = 0;
    ASSERT_EQ(0, request_get_dist(&left, &right));
    EXPECT_EQ(80, left);
    EXPECT_EQ(80, right);
}

TEST(Queries, AStaleFrameIsDroppedByTheClear) {
    OnBoard rig;
    ASSERT_EQ(0, rig.opened);
    // A leftover "rotating" reply, and noise, waiting before the query.
    rig.board.send_raw(bytes_of("80 00 60 00 00 00 00 11 80 00 40"));
    // The preset equals the stale reply, so only the fresh answer can produce the stop. The tail
    // matters too: had 80 00 40 stayed, it would have joined with 80 00 20 00 of the real reply
    // into a frame with code 2, a straight run.
    run_state_t state = RUN_ROTATE;
    int val1 = 5, val2 = 5;
    ASSERT_EQ(0, request_get_runmode(&state, &val1, &val2));
    EXPECT_EQ(RUN_STOP, state);
}

TEST(Queries, ALateReplyGivesMinusOneAndLeavesTheOutputsAlone) {
    OnBoard rig(with_fault("late_reply"));
    ASSERT_EQ(0, rig.opened);
    run_state_t state = RUN_ROTATE;
    int val1 = 11, val2 = 22;
    double volts = 5.5;
    EXPECT_EQ(-1, request_get_runmode(&state, &val1, &val2));
    EXPECT_EQ(RUN_ROTATE, state);
    EXPECT_EQ(11, val1);
    EXPECT_EQ(22, val2);

    // The run-state reply turns up later; the next query's clear drops it,
    // and that query's own reply is late in turn.
    ASSERT_TRUE(wait_until([&] { return rig.board.buffered() >= 7; }));
    EXPECT_EQ(-1, request_get_batt(&volts));
    EXPECT_EQ(5.5, volts);
    ASSERT_TRUE(wait_until([&] { return rig.board.buffered() >= 7; }));
    command_data_t late = {0, 0, 0};
    // Received directly, because another query would clear this reply away before reading.
    ASSERT_EQ(0, arduino_receive(&late));
    // The run-state reply of a stopped board would show 1 here.
    EXPECT_EQ(745, late.cmd) << "the battery reply, not the dropped run-state one";
    EXPECT_EQ(0, rig.board.buffered());
}

TEST(Queries, ASilentBoardGivesMinusOneEveryTime) {
    OnBoard rig(with_fault("silent"));
    // The open succeeds even though its own query gets no answer; it waits out its time first.
    ASSERT_EQ(0, rig.opened);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        run_state_t state = RUN_STRAIGHT;
        int val1 = 1, val2 = 2;
        double volts = 3.0;
        EXPECT_EQ(-1, request_get_runmode(&state, &val1, &val2));
        EXPECT_EQ(RUN_STRAIGHT, state);
        EXPECT_EQ(1, val1);
        EXPECT_EQ(2, val2);
        EXPECT_EQ(-1, request_get_batt(&volts));
        EXPECT_EQ(3.0, volts);
    }
    // Two rounds of two queries: a query without an answer is not sent again.
    EXPECT_EQ(4u, rig.frames(4).size());
}

TEST(Queries, StrayBytesBeforeTheReplyAreSkipped) {
    OnBoard rig(with_fault("stray_bytes"));
    ASSERT_EQ(0, rig.opened);
    rotate_and_read_back();
    // Before the replies to the open's query and to the two of the read-back.
    EXPECT_TRUE(wait_until([&] { return rig.trace.events("stray_bytes").size() == 3; }));
}

TEST(Queries, NeverStopsKeepsTheRunGoingForTheCaller) {
    OnBoard rig(with_fault("never_stops"));
    ASSERT_EQ(0, rig.opened);
    request_set_runmode(RUN_STRAIGHT, 20, 2);
    ASSERT_EQ(1u, rig.frames(1).size());
    // The polls must start after the real motion is over, or a straight run would be the true
    // answer.
    ASSERT_TRUE(wait_until([&] { return rig.world.motion() == sim::Motion::none; }));
    for (int poll = 0; poll < 3; ++poll) {
        run_state_t state = RUN_STOP;
        int val1, val2;
        ASSERT_EQ(0, request_get_runmode(&state, &val1, &val2));
        EXPECT_EQ(RUN_STRAIGHT, state) << "poll " << poll;
    }
}

TEST(Queries, BusyPollsAndDroppedRepliesAsConfigured) {
    sim::WorldConfig config = square_on();
    config.busy_polls = 3;
    // Poll 0 is query 1, so the dropped reply is the one to poll 1.
    config.drop_replies = {2}; // query 0 is the open's
    OnBoard rig(config);
    ASSERT_EQ(0, rig.opened);
    request_set_runmode(RUN_ROTATE, 10, 720);
    const struct {
        int result;
        run_state_t state;
    } polls[] = {{0, RUN_ROTATE}, {-1, RUN_STOP}, {0, RUN_ROTATE}, {0, RUN_STOP}, {0, RUN_STOP}};
    for (std::size_t i = 0; i < std::size(polls); ++i) {
        SCOPED_TRACE("poll " + std::to_string(i));
        run_state_t state = RUN_STOP;
        int val1 = 0, val2 = 0;
        EXPECT_EQ(polls[i].result, request_get_runmode(&state, &val1, &val2));
        EXPECT_EQ(polls[i].state, state);
    }
    // The busy count shapes the replies alone: the board says stop while the long rotation is
    // still going.
    EXPECT_EQ(sim::Motion::rotate, rig.world.motion()) << "the world turns on regardless";
}

TEST(Queries, AClosedPortGivesMinusOneAndNothingHangs) {
    sim::WorldConfig config = square_on();
    config.port_closes_after_s = 0.2;
    OnBoard rig(config);
    ASSERT_EQ(0, rig.opened);
    run_state_t state = RUN_ROTATE;
    int val1 = 7, val2 = 8;
    // This query has to succeed before the port closes at 0.2 s, so the failures below are due to
    // the closing.
    ASSERT_EQ(0, request_get_runmode(&state, &val1, &val2));
    ASSERT_TRUE(wait_until([&] { return !rig.board.port_open(); }));

    // The good query overwrote the presets, so they are set again before the failing one.
    state = RUN_ROTATE;
    val1 = 7;
    double volts = 1.5;
    EXPECT_EQ(-1, request_get_runmode(&state, &val1, &val2));
    EXPECT_EQ(RUN_ROTATE, state);
    EXPECT_EQ(7, val1);
    EXPECT_EQ(-1, request_get_batt(&volts));
    EXPECT_EQ(1.5, volts);
    // None of these may block on the closed port, and the read must find no frame.
    request_set_runmode(RUN_STRAIGHT, 20, 100);
    arduino_clear();
    serial_data_t frame;
    EXPECT_EQ(-1, arduino_read(&frame));
}

TEST_F(PlayedBoard, APortThatTakesNothingEndsTheLinkInsteadOfHanging) {
    testing::internal::CaptureStdout();
    // The test never reads the master, so the terminal's buffers fill up until a write can no
    // longer proceed. The bound of 100000 frames, 700000 bytes, ends the loop if that does not
    // happen.
    for (int sent = 0; sent < 100000 && !arduino_lost(); ++sent) {
        request_set_runmode(RUN_STRAIGHT, 20, 100);
    }
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(arduino_lost()) << "the unread port never filled";
    EXPECT_NE(out.find("Arduino stalled: its port " + pty.slave_path() +
                       " took no byte within a second, nothing more is sent"),
              std::string::npos)
        << out;
    // arduino_lost is true for a stall as well as for a vanished port, so the message is what
    // tells the two apart.
    EXPECT_EQ(out.find("Arduino lost"), std::string::npos) << out;
}

// Only 2 and 3 count as motion; the other codes here, among them 0, -1 and 32767, read as a stop
// instead of an error.
TEST_F(PlayedBoard, RunStateMapsEveryReplyCode) {
    const struct {
        int code;
        const char *reply;
        run_state_t state;
    } cases[] = {
        {1, "80 00 20 00 00 00 00", RUN_STOP},     {0, "80 00 00 00 00 00 00", RUN_STOP},
        {4, "80 01 00 00 00 00 00", RUN_STOP},     {-1, "FF 7F 60 00 00 00 00", RUN_STOP},
        {2, "80 00 40 00 00 00 00", RUN_STRAIGHT}, {3, "80 00 60 00 00 00 00", RUN_ROTATE},
        {10, "80 02 40 00 00 00 00", RUN_STOP},    {32767, "BF 7F 60 00 00 00 00", RUN_STOP},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.code);
        OneReply board(pty, bytes_of(row.reply));
        run_state_t state = static_cast<run_state_t>(3);
        int val1 = 9, val2 = 9;
        ASSERT_EQ(0, request_get_runmode(&state, &val1, &val2));
        // query waits for the reply thread to end, so the bytes it returns are complete.
        EXPECT_EQ("80 02 40 00 00 00 00", hex_of(board.query()));
        EXPECT_EQ(row.state, state);
        EXPECT_EQ(0, val1);
        EXPECT_EQ(0, val2);
    }
}

TEST_F(PlayedBoard, ReplyFieldsKeepTheirSign) {
    {
        // The low five bits of 5F, then 7F and the top four bits of 48 give FFF9, which is -7. For
        // 300, 04 contributes 256 and the top six bits of 58 contribute 44.
        OneReply board(pty, bytes_of("80 00 5F 7F 48 04 58")); // (2, -7, 300)
        run_state_t state = RUN_STOP;
        int val1 = 0, val2 = 0;
        ASSERT_EQ(0, request_get_runmode(&state, &val1, &val2));
        EXPECT_EQ(RUN_STRAIGHT, state);
        EXPECT_EQ(-7, val1);
        EXPECT_EQ(300, val2);
    }
    {
        // The distances come from cmd and val1; the 9 in val2 is not passed on.
        OneReply board(pty, bytes_of("FF 7F 7F 7F 58 00 12")); // (-1, -5, 9)
        int first = 0, second = 0;
        ASSERT_EQ(0, request_get_dist(&first, &second));
        EXPECT_EQ("80 02 60 00 00 00 00", hex_of(board.query()));
        EXPECT_EQ(-1, first);
        EXPECT_EQ(-5, second);
    }
    {
        // FF 62 and the top two bits of 00 give FF88, which is -120 hundredths of a volt.
        OneReply board(pty, bytes_of("FF 62 00 00 00 00 00")); // (-120, 0, 0)
        double volts = 0;
        ASSERT_EQ(0, request_get_batt(&volts));
        EXPECT_EQ("80 03 00 00 00 00 00", hex_of(board.query()));
        EXPECT_DOUBLE_EQ(-1.2, volts);
    }
}

TEST_F(PlayedBoard, AReplyWaitingBeforeTheQueryIsNotTakenForTheAnswer) {
    // Put in before the reply thread exists, so it is certain to be there when the query clears.
    // Taken for the answer, it would read as a straight run.
    pty.put(bytes_of("80 00 40 00 00 00 00"));
    OneReply board(pty, bytes_of("80 00 60 00 00 00 00"));
    run_state_t state = RUN_STOP;
    int val1, val2;
    ASSERT_EQ(0, request_get_runmode(&state, &val1, &val2));
    EXPECT_EQ(RUN_ROTATE, state);
    // Both frames are gone, one dropped by the clear and one read as the answer.
    EXPECT_EQ(0, pty.buffered());
}

// Six bytes are one short of a frame, so the read leaves them alone even though they begin with a
// start byte.
TEST_F(PlayedBoard, AShortReplyGivesMinusOneAndStaysBuffered) {
    OneReply board(pty, bytes_of("80 00 40 00 00 00"));
    run_state_t state = RUN_ROTATE;
    int val1 = 4, val2 = 5;
    EXPECT_EQ(-1, request_get_runmode(&state, &val1, &val2));
    // Waiting for the reply thread ensures that all six bytes have been put before they are
    // counted.
    board.query();
    EXPECT_EQ(RUN_ROTATE, state);
    EXPECT_EQ(4, val1);
    EXPECT_EQ(5, val2);
    EXPECT_EQ(6, pty.buffered());
}

} // namespace
