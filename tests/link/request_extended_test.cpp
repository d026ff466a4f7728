/*
 * Checks the line trace command and the two PWM queries at both ends of the link. On a simulated
 * board it compares the frames received and the values the board reports; on a played terminal it
 * feeds chosen replies, or none, to see how they are decoded. The frame checks on the simulated
 * board rely on the order of arrival, so each looks at the latest frames.
 */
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

// The values are cut to 16 bits: 65541 - 65536 = 5, which puts 28 in the fifth byte. The command
// is code 4, sent as 80 01 00.
TEST(ExtendedRequests, LineTraceIsACommandWithItsTwoValues) {
    const struct {
        int val1;
        int val2;
        const char *frame;
    } cases[] = {
        {5, -7, "80 01 00 00 2F 7F 72"},
        {0, 0, "80 01 00 00 00 00 00"},
        {65541, 0, "80 01 00 00 28 00 00"},
        {-1, 32767, "80 01 1F 7F 7B 7F 7E"},
    };
    OnBoard rig;
    ASSERT_EQ(0, rig.opened);
    std::size_t count = 0;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.frame);
        request_linetrace(row.val1, row.val2);
        auto frames = rig.frames(++count);
        // The wait is for at least this many frames, so the equality also catches a command sent
        // twice.
        ASSERT_EQ(count, frames.size());
        EXPECT_EQ(row.frame, frames.back());
    }
    // The board logs a line trace without starting a motion.
    EXPECT_TRUE(rig.trace.events("motion").empty());
    EXPECT_EQ(count, rig.trace.events("linetrace").size());
}

TEST(ExtendedRequests, PwmQueriesSendTheirCodesAndReadTheBoard) {
    OnBoard rig;
    ASSERT_EQ(0, rig.opened);
    // The distances and angles are long enough for the motion to be still going when both queries
    // arrive.
    const struct {
        const char *name;
        run_state_t state;
        int val1;
        int val2;
        int pwm[3];
        int sub[2];
    } cases[] = {
        {"at rest", RUN_STOP, 0, 0, {0, 0, 255}, {0, 0}},
        {"straight 20, 1000", RUN_STRAIGHT, 20, 1000, {200, 200, 255}, {200, 200}},
        {"rotate 10, 360", RUN_ROTATE, 10, 360, {-100, 100, 255}, {-100, 100}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        request_set_runmode(row.state, row.val1, row.val2);
        // Starting from values other than zero shows that the zeros at rest were really written.
        int a = 1, b = 2, c = 3;
        ASSERT_EQ(0, request_get_pwm(&a, &b, &c));
        EXPECT_EQ(row.pwm[0], a);
        EXPECT_EQ(row.pwm[1], b);
        EXPECT_EQ(row.pwm[2], c);
        ASSERT_EQ(0, request_get_pwm_sub(&a, &b));
        EXPECT_EQ(row.sub[0], a);
        EXPECT_EQ(row.sub[1], b);
        auto frames = rig.board.frames();
        ASSERT_GE(frames.size(), 2u);
        // The list includes the open's queries and the motion command, so the two PWM queries,
        // codes 13 and 14, are found from its end.
        EXPECT_EQ("80 03 20 00 00 00 00", frames[frames.size() - 2]);
        EXPECT_EQ("80 03 40 00 00 00 00", frames.back());
    }
}

TEST(ExtendedRequests, TheBasicRequestsAreThereToo) {
    OnBoard rig;
    ASSERT_EQ(0, rig.opened);
    rotate_and_read_back();
}

TEST_F(PlayedBoard, PwmRepliesKeepTheirSign) {
    {
        // The first output travels in the reply's cmd field: 19 and the top two bits of 1F give
        // 1100100, which is 100. The block ends with the thread joined, so the next OneReply does
        // not compete for the master.
        OneReply board(pty, bytes_of("80 19 1F 79 60 03 7E")); // (100, -100, 255)
        int a = 0, b = 0, c = 0;
        ASSERT_EQ(0, request_get_pwm(&a, &b, &c));
        EXPECT_EQ("80 03 20 00 00 00 00", hex_of(board.query()));
        EXPECT_EQ(100, a);
        EXPECT_EQ(-100, b);
        EXPECT_EQ(255, c);
    }
    {
        OneReply board(pty, bytes_of("80 0A 1F 7D 40 00 00")); // (40, -40, 0)
        int a = 0, b = 0;
        ASSERT_EQ(0, request_get_pwm_sub(&a, &b));
        EXPECT_EQ("80 03 40 00 00 00 00", hex_of(board.query()));
        EXPECT_EQ(40, a);
        EXPECT_EQ(-40, b);
    }
}

// Nobody answers here, so both queries run into their timeout.
TEST_F(PlayedBoard, PwmQueriesWithoutAReplyLeaveTheOutputsAlone) {
    int a = 7, b = 8, c = 9;
    EXPECT_EQ(-1, request_get_pwm(&a, &b, &c));
    EXPECT_EQ(-1, request_get_pwm_sub(&a, &b));
    EXPECT_EQ(7, a);
    EXPECT_EQ(8, b);
    EXPECT_EQ(9, c);
    // The master was not read until now, so both queries are still there in the order sent.
    EXPECT_EQ("80 03 20 00 00 00 00 80 03 40 00 00 00 00", hex_of(pty.take_written(14)));
}

} // namespace
