// The wait for stop gives up after its 30 s limit, so each case takes that
// long: a board that never reports a stop must not hold the alignment.
#include "tests/direction/direction_rig.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using test::AlignmentRun;

struct Stuck {
    const char *name;
    json board;
};

class StopWaitLimit : public ::testing::TestWithParam<Stuck> {};

TEST_P(StopWaitLimit, SendsTheStopAndGivesUp) {
    const Stuck &c = GetParam();
    test::ProcessOptions options;
    // Must stay well above the 30 s the program itself waits, or the run would be cut off before
    // the stop it has to send.
    options.timeout = std::chrono::seconds(90);
    AlignmentRun run = test::run_alignment(0, test::scripted_world({{102, 100}}, c.board), options);
    ASSERT_TRUE(test::ran_cleanly(run));
    EXPECT_EQ(run.sim.motions, (std::vector<std::string>{test::rotate(-5), test::stop_frame}));
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "start to correct direction",
                             test::at_count(0, "dist = 101, angle =   8 (l = 102, r = 100)"),
                             "the controller never reported a stop", "result = -1"}));
    std::vector<double> sent;
    for (const auto &frame : run.sim.of("frame_in")) {
        // Frames with cmd 10 are left out, so that only the rotation and the stop remain and their
        // times can be compared.
        if (frame["cmd"] != 10) {
            sent.push_back(frame["t"].get<double>());
        }
    }
    // Has to end the test on a mismatch, since the next line indexes both entries.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_GE(sent[1] - sent[0], 29.9) << "the stop came before the wait's limit";
}

// Queries count from 0, so query 0 is still answered, and busy_polls makes that answer say
// running. Queries 1 to 1999 get nothing: the program sees the motion begin but can never learn
// that it ended.
json replies_lost_after_running() {
    std::vector<int> lost;
    for (int query = 1; query < 2000; ++query) {
        lost.push_back(query);
    }
    return {{"busy_polls", 1}, {"drop_replies", lost}};
}

INSTANTIATE_TEST_SUITE_P(Boards, StopWaitLimit,
                         ::testing::Values(Stuck{"never_stops", {{"fault", "never_stops"}}},
                                           Stuck{"replies_lost_after_running",
                                                 replies_lost_after_running()}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
