// Every wait the programs must make, read from the simulator's trace times.
// Only lower bounds: a busy machine makes a wait longer, never shorter. Each
// gap runs from an event the simulator traced before it answered the program
// (an I2C or GPIO access, a reply frame) to a frame the program sent after
// its wait, so the wait lies wholly inside the gap.
#include "tests/programs/sim_program.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using test::back_off_frame;
using test::forward_frame;
using test::run_state_query;
using test::run_under_sim;
using test::test_world;

double t_of(const json &event) {
    return event["t"].get<double>();
}

std::vector<json> frames_in(const test::SimRun &run, const std::string &hex) {
    std::vector<json> frames;
    for (const auto &event : run.of("frame_in")) {
        if (event["hex"] == hex) {
            frames.push_back(event);
        }
    }
    return frames;
}

std::vector<json> i2c(const test::SimRun &run, int address, const std::string &op, int reg) {
    std::vector<json> found;
    for (const auto &event : run.of("i2c")) {
        if (event["addr"] == address && event["op"] == op && event["reg"] == reg) {
            found.push_back(event);
        }
    }
    return found;
}

std::vector<json> pin_reads(const test::SimRun &run, int pin) {
    std::vector<json> found;
    for (const auto &event : run.of("gpio")) {
        if (event["op"] == "read" && event["pin"] == pin) {
            found.push_back(event);
        }
    }
    return found;
}

double last_t(const std::vector<json> &events) {
    return events.empty() ? 0 : t_of(events.back());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Pass k ends with `ends[k]`; pass k + 1 starts with its straight run.
void expect_pass_pause(const std::vector<json> &ends, const std::vector<json> &forwards,
                       double pause_s) {
    ASSERT_GE(ends.size(), 3u);
    ASSERT_GE(forwards.size(), ends.size());
    for (size_t k = 0; k + 1 < ends.size(); ++k) {
        EXPECT_GE(t_of(forwards[k + 1]) - t_of(ends[k]), pause_s) << "pass " << k;
    }
}

TEST(Waits, TwoSecondsBeforeEachBackOff) {
    struct Case {
        const char *program;
        const char *input;
        json world;
    };
    const json near_square = {{"distance_cm", 45}, {"heading_deg", 0}, {"lateral_cm", 0}};
    const Case cases[] = {
        {"range_approach_check", "40\n", test_world({{"robot", near_square}})},
        {"switch_check", "", test_world({{"robot", near_square}})},
        {"align_check", "40\n", test_world()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        auto run = run_under_sim(c.program, c.input, c.world);
        ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
        auto back_offs = frames_in(run, back_off_frame);
        ASSERT_EQ(back_offs.size(), 1u);
        // The last thing the program heard before its pause.
        double heard =
            std::max({last_t(run.of("i2c")), last_t(run.of("gpio")), last_t(run.of("frame_out"))});
        EXPECT_GE(t_of(back_offs[0]) - heard, 2.0);
    }
}

TEST(Waits, HundredMillisecondsPerSwitchPass) {
    struct Case {
        const char *program;
        int last_pin; // the pass's last read
    };
    const json world = test_world({{"robot", {{"distance_cm", 60}, {"heading_deg", 0}}},
                                   {"motion", {{"straight_cm_per_s", 40}}}});
    for (const Case &c : {Case{"switch_check", 8}, Case{"bump_run", 5}}) {
        SCOPED_TRACE(c.program);
        auto run = run_under_sim(c.program, "", world);
        ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
        expect_pass_pause(pin_reads(run, c.last_pin), frames_in(run, forward_frame), 0.1);
    }
}

TEST(Waits, TenMillisecondsAfterEachPairOfRangings) {
    auto world = test_world({{"robot", {{"distance_cm", 120}, {"heading_deg", 0}}},
                             {"motion", {{"straight_cm_per_s", 40}}}});
    auto run = run_under_sim("range_approach_check", "60\n", world);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
    // The right ranger's high byte is the last read of a pass.
    expect_pass_pause(i2c(run, 0x76, "read", 2), frames_in(run, forward_frame), 0.01);
}

TEST(Waits, FiftyMillisecondsPerRanging) {
    auto run = run_under_sim("align_check", "50\n");
    ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
    for (int address : {0x75, 0x76}) {
        SCOPED_TRACE(address);
        auto starts = i2c(run, address, "write", 0);
        auto reads = i2c(run, address, "read", 3);
        ASSERT_GE(starts.size(), 2u);
        ASSERT_EQ(starts.size(), reads.size());
        for (size_t k = 0; k < starts.size(); ++k) {
            EXPECT_GE(t_of(reads[k]) - t_of(starts[k]), 0.05) << "ranging " << k;
        }
    }
}

// A poll is the 1 ms step, the query, its 50 ms pause and the read: polls
// of one wait start at least 51 ms apart, and the next measurement's first
// ranging comes at least 51 ms after the last poll of a wait. Frames are
// traced once the board has acted on them, a little after they came (some
// milliseconds on a busy machine), so the median of the gaps is held to the
// bound: a query pause of 5 ms, or a step left out, brings it under.
TEST(Waits, AlignmentPollsAfterAMillisecondStepAndTheQueryPause) {
    auto world = test_world({{"board", {{"busy_polls", 3}}}});
    auto run = run_under_sim("align_check", "50\n", world);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
    std::vector<double> poll_gaps, step_gaps;
    const json *previous_query = nullptr;
    for (const auto &event : run.events) {
        bool query = event["ev"] == "frame_in" && event["hex"] == run_state_query;
        bool ranging_start = event["ev"] == "i2c" && event["op"] == "write";
        if (query) {
            if (previous_query != nullptr) {
                poll_gaps.push_back(t_of(event) - t_of(*previous_query));
            }
            previous_query = &event;
        } else if (ranging_start && previous_query != nullptr) {
            step_gaps.push_back(t_of(event) - t_of(*previous_query));
            previous_query = nullptr;
        } else if (event["ev"] == "frame_in") {
            previous_query = nullptr;
        }
    }
    ASSERT_GE(poll_gaps.size(), 5u);
    ASSERT_GE(step_gaps.size(), 3u);
    EXPECT_GE(median(poll_gaps), 0.051);
    EXPECT_GE(median(step_gaps), 0.051);
}

// Each wait for the stop, strictly bounded: it runs from the pass's last
// ranging read (traced before the ranger answered) to the next ranging's
// start (traced after the program sent it), and holds the 1 ms step and the
// 50 ms pause of each poll, the 1 ms step before the next measurement and,
// in the pass that reached the distance (the only one that sends no motion
// while every reading is valid), the 1 ms step before the direction phase.
// Busy polls make the poll steps add up beyond a busy machine's slack.
TEST(Waits, EachWaitForTheStopHoldsEveryStepAndQueryPause) {
    auto world = test_world({{"board", {{"busy_polls", 5}}}});
    auto run = run_under_sim("align_check", "50\n", world);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
    ASSERT_EQ(run.result.out.find("???"), std::string::npos) << run.result.out;
    double last_read = -1;
    bool moved = false;
    int polls = 0;
    int waits = 0;
    int without_motion = 0;
    for (const auto &event : run.events) {
        if (event["ev"] == "i2c") {
            if (polls > 0 && event["op"] == "write") {
                double needed = polls * 0.051 + 0.001 + (moved ? 0 : 0.001);
                EXPECT_GE(t_of(event) - last_read, needed)
                    << "wait " << waits << ": " << polls << " polls"
                    << (moved ? "" : ", no motion");
                ++waits;
                without_motion += moved ? 0 : 1;
            }
            if (event["op"] == "read") {
                last_read = t_of(event);
                moved = false;
            }
            polls = 0;
        } else if (event["ev"] == "frame_in" && last_read >= 0) {
            if (event["hex"] == run_state_query) {
                ++polls;
            } else if (polls == 0) {
                moved = true;
            } else {
                polls = 0; // a wait ended by a command, not by a measurement
            }
        }
    }
    EXPECT_GE(waits, 3);
    EXPECT_EQ(without_motion, 1);
}

} // namespace
