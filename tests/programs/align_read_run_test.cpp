// The main program run whole on the simulated robot.
#include "tests/programs/sim_program.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using test::frame_hex;
using test::run_under_sim;
using test::test_world;

// Square on and at the distance already: the alignment takes no long detour.
json near_wall(const std::string &digits, int distance = 50) {
    // The default of 50 matches the "50" typed by the tests that use this world. Passing an empty
    // string for the digits leaves the wall without one.
    return test_world({{"robot", {{"distance_cm", distance}, {"heading_deg", 0}}},
                       {"wall", {{"digits", digits}}},
                       {"camera", {{"noise", 2}}}});
}

TEST(AlignReadRun, NormalRunReadsTheLeftmostDigitAndRetreats) {
    auto run = run_under_sim("align_read_run", "50\n", test_world());
    ASSERT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;
    const auto &lines = run.out_lines;
    // Covers the five opening lines compared next and keeps the index size - 2 below in range.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{"Arduino opened", "USS_L opened", "USS_R opened",
                                        "dist? [cm]", "start to correct distance[50]"}));
    // Gives the index of the first matching line, or lines.size() when there is none. In the chain
    // below each index must be less than the next, so a missing earlier line fails too: its index
    // would be the size, which nothing exceeds.
    auto at = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("finished to correct direction"), at("finished to correct"));
    EXPECT_LT(at("finished to correct"), at("Start number_detect "));
    EXPECT_LT(at("Start number_detect "), at("number[0] = 7"));
    EXPECT_EQ(lines[lines.size() - 2], "number[0] = 7");
    EXPECT_EQ(lines.back(), "Arduino closed");
    ASSERT_FALSE(run.motions.empty());
    // The last argument is minus ten times the digit: 7 gives -70 here, and 5 gives -50 in the
    // table further down.
    EXPECT_EQ(run.motions.back(), frame_hex(2, 20, -70));
    // The same frame written out in full, so that a mistake in frame_hex cannot hide behind an
    // equal mistake in the program.
    EXPECT_EQ(run.motions.back(), "80 00 40 01 27 7E 74");
}

struct DigitCase {
    const char *digits;
    int number;
    // The expected last motion frame as hex text, either written out or built with frame_hex.
    std::string last_frame;
};

class ReadDigit : public ::testing::TestWithParam<DigitCase> {};

TEST_P(ReadDigit, FinalRunFollowsTheLeftmostDigit) {
    const DigitCase &c = GetParam();
    auto run = run_under_sim("align_read_run", "50\n", near_wall(c.digits));
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    // The size is unsigned, so with fewer than two lines size - 2 would wrap round to a huge
    // index.
    ASSERT_GE(run.out_lines.size(), 2u);
    // The digit is reported just before the closing "Arduino closed", hence the last line but one.
    EXPECT_EQ(run.out_lines[run.out_lines.size() - 2], "number[0] = " + std::to_string(c.number));
    ASSERT_FALSE(run.motions.empty());
    EXPECT_EQ(run.motions.back(), c.last_frame);
}

INSTANTIATE_TEST_SUITE_P(Digits, ReadDigit,
                         ::testing::Values(DigitCase{"3", 3, "80 00 40 01 27 7F 44"},
                                           DigitCase{"0", 0, "80 00 40 01 20 00 00"},
                                           DigitCase{"5", 5, frame_hex(2, 20, -50)}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so "3"
                             // becomes digit_3.
                             return "digit_" + std::string(info.param.digits);
                         });

TEST(AlignReadRun, NoDigitOnTheWallSendsNoMotion) {
    auto run = run_under_sim("align_read_run", "50\n", near_wall(""));
    // Finding no digit is not an error for the program: it reports -1 and still exits with 0.
    EXPECT_EQ(run.result.exit_code, 0);
    ASSERT_GE(run.out_lines.size(), 2u);
    EXPECT_EQ(run.out_lines[run.out_lines.size() - 2], "number[0] = -1");
    EXPECT_EQ(run.out_lines.back(), "Arduino closed");
    // Square on at the target already: the alignment sends nothing either.
    EXPECT_TRUE(run.motions.empty());
}

struct ShortDistance {
    const char *name;
    const char *typed;
    // Shows which phase the alignment began with. A typed 18 still starts with the distance, while
    // 0 and -20 go straight to the direction.
    const char *first_alignment_line;
};

class NoDetection : public ::testing::TestWithParam<ShortDistance> {};

TEST_P(NoDetection, DetectionReturnsAtOnceAndNothingMoves) {
    const ShortDistance &c = GetParam();
    // The rangers follow a script with two equal readings of 60, whatever the distance of 40 given
    // for the robot.
    auto world = test_world({{"robot", {{"distance_cm", 40}, {"heading_deg", 0}}},
                             {"rangers", {{"script", {{60, 60}}}}},
                             {"board", {{"busy_polls", 0}}}});
    auto run = run_under_sim("align_read_run", c.typed, world);
    EXPECT_EQ(run.result.exit_code, 0);
    const auto &lines = run.out_lines;
    ASSERT_GE(lines.size(), 5u);
    // Index 4 is the first line after the three "opened" lines and the distance prompt.
    EXPECT_EQ(lines[4], c.first_alignment_line);
    auto detect = std::find(lines.begin(), lines.end(), "Start number_detect ");
    ASSERT_NE(detect, lines.end());
    // Compares everything after the detection line up to the end, so an extra line in between
    // fails as well.
    EXPECT_EQ(std::vector<std::string>(detect + 1, lines.end()),
              (std::vector<std::string>{"number[0] = -1", "Arduino closed"}));
}

INSTANTIATE_TEST_SUITE_P(
    Distances, NoDetection,
    ::testing::Values(ShortDistance{"eighteen", "18\n", "start to correct distance[18]"},
                      ShortDistance{"zero", "0\n", "start to correct direction"},
                      ShortDistance{"negative", "-20\n", "start to correct direction"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AlignReadRun, FailedAlignmentStillReadsAndDrives) {
    // Readings at the right distance that never agree on the direction,
    // then the real camera view of "7".
    auto world = near_wall("7");
    // The pair averages 50, the distance typed, but its two sides differ by 10. The script offers
    // no other pair, so turning cannot bring them together.
    world["rangers"] = {{"script", {{55, 45}}}};
    world["board"] = {{"busy_polls", 0}};
    // The robot barely turns, so the digit stays in view for the photograph.
    world["motion"] = {{"rotate_deg_per_s", 0.1}};
    auto run = run_under_sim("align_read_run", "50\n", world);
    EXPECT_EQ(run.result.exit_code, 0);
    // Searched as one piece of text, so the two failures must stand directly one after the other,
    // with detection starting right after them.
    EXPECT_NE(run.result.out.find("failed to correct\nfailed to correct\nStart number_detect \n"),
              std::string::npos);
    EXPECT_EQ(run.out_lines[run.out_lines.size() - 2], "number[0] = 7");
    // The same final frame as after a successful alignment: the failure does not change what the
    // digit leads to.
    EXPECT_EQ(run.motions.back(), frame_hex(2, 20, -70));
}

TEST(AlignReadRun, CameraAbsentReadsNoDigit) {
    auto world = near_wall("7");
    // Replaces the whole camera entry, including the noise setting from near_wall.
    world["camera"] = {{"present", false}};
    auto run = run_under_sim("align_read_run", "50\n", world);
    EXPECT_EQ(run.result.exit_code, 0);
    // An absent camera ends the same way as a bare wall: -1, a normal close and exit status 0.
    EXPECT_EQ(run.out_lines[run.out_lines.size() - 2], "number[0] = -1");
    EXPECT_EQ(run.out_lines.back(), "Arduino closed");
}

} // namespace
