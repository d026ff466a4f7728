// The four exercise programs, each run whole on the simulated robot.
#include "tests/programs/sim_program.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using test::back_off_frame;
using test::forward_frame;
using test::run_under_sim;
using test::stop_frame;
using test::test_world;

// Runs each program with typed input, mostly inside a simulated world, and compares its exit
// status, its printed lines and the motion frames the board received, in order. The last frames
// matter most, since they show how the robot was left: stopped, backed off or not moved at all.
// Tables of cases drive the parameterised suites, where one test body serves several switches,
// programs or typed lines. head cuts at the end of a short list, so a program that printed too
// little fails the comparison instead of reading past the end.
std::vector<std::string> head(const std::vector<std::string> &lines, size_t n) {
    return {lines.begin(), lines.begin() + static_cast<long>(std::min(n, lines.size()))};
}

TEST(AlignCheck, SquaresUpThenBacksOffAndCloses) {
    auto run = run_under_sim("align_check", "50\n");
    ASSERT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;
    // Five opening lines and two closing ones make seven, so the indexes from both ends stay in
    // range and do not overlap.
    ASSERT_GE(run.out_lines.size(), 7u);
    EXPECT_EQ(head(run.out_lines, 5),
              (std::vector<std::string>{"Arduino opened", "USS_L opened", "USS_R opened",
                                        "dist? [cm]", "start to correct distance[50]"}));
    EXPECT_EQ(run.out_lines[run.out_lines.size() - 2], "finished to correct");
    EXPECT_EQ(run.out_lines.back(), "Arduino closed");
    // Calling back() on an empty vector is undefined, so the ASSERT has to end the test before the
    // next line.
    ASSERT_FALSE(run.motions.empty());
    EXPECT_EQ(run.motions.back(), back_off_frame);
}

TEST(AlignCheck, TargetZeroRunsTheDirectionPhaseOnly) {
    auto run = run_under_sim("align_check", "0\n");
    EXPECT_EQ(run.result.exit_code, 0);
    // Index 4, the line after the prompt, needs five lines. With target 50 the same place holds
    // the distance message.
    ASSERT_GE(run.out_lines.size(), 5u);
    EXPECT_EQ(run.out_lines[4], "start to correct direction");
    EXPECT_EQ(run.result.out.find("start to correct distance"), std::string::npos);
    EXPECT_EQ(run.motions.back(), back_off_frame);
}

TEST(AlignCheck, GivingUpIsReportedTwiceAndStillBacksOff) {
    // Readings that never agree: sixteen rotations, then the back-off.
    auto world =
        test_world({{"rangers", {{"script", {{100, 90}}}}}, {"board", {{"busy_polls", 0}}}});
    auto run = run_under_sim("align_check", "0\n", world);
    // Giving up is an ordinary ending here: the status stays 0 and only the printed lines tell the
    // failure.
    EXPECT_EQ(run.result.exit_code, 0);
    auto lines = run.out_lines;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "failed to correct");
    EXPECT_EQ(lines[lines.size() - 2], "failed to correct");
    EXPECT_EQ(lines.back(), "Arduino closed");
    // Sixteen rotations and one back-off make 17. The count is exact, so an extra stop frame or a
    // seventeenth rotation would fail it.
    EXPECT_EQ(run.motions.size(), 17u);
    EXPECT_EQ(run.motions.back(), back_off_frame);
}

TEST(AlignCheck, BoardThatNeverStopsEndsTheAlignmentWithAStop) {
    auto world = test_world({{"board", {{"fault", "never_stops"}}}});
    test::ProcessOptions options;
    // The program has to give up waiting for the board by itself; the long limit leaves room for
    // that, and timed_out below tells a hang from a slow ending.
    options.timeout = std::chrono::seconds(90);
    auto run = run_under_sim("align_check", "50\n", world, options);
    ASSERT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 0);
    // The newline inside the text makes this check order as well: the failure must come directly
    // after the line that gives its cause.
    EXPECT_NE(run.result.out.find("the controller never reported a stop\nfailed to correct\n"),
              std::string::npos);
    // Stop and back-off are the last two frames, so a third one proves that the robot had been set
    // moving before.
    ASSERT_GE(run.motions.size(), 3u);
    EXPECT_EQ(run.motions[run.motions.size() - 2], stop_frame);
    EXPECT_EQ(run.motions.back(), back_off_frame);
}

TEST(RangeApproachCheck, DrivesUntilARangerReadsTheTargetThenBacksOff) {
    // The robot starts square to the wall at 90 cm with a target of 60, so it has about 30 cm to
    // drive before the run can end.
    auto world = test_world({{"robot", {{"distance_cm", 90}, {"heading_deg", 0}}}});
    auto run = run_under_sim("range_approach_check", "60\n", world);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    // The rangers' lines come twice before the prompt. The comparison is exact, so dropping one
    // pair or changing the order fails here.
    EXPECT_EQ(head(run.out_lines, 6),
              (std::vector<std::string>{"Arduino opened", "USS_L opened", "USS_R opened",
                                        "USS_L opened", "USS_R opened", "dist? [cm]"}));
    EXPECT_EQ(run.out_lines.back(), "Arduino closed");
    // Every pass resends the straight run; no run-state query is made but
    // the one with which the link's open waits for the board.
    ASSERT_FALSE(run.frames.empty());
    EXPECT_EQ(run.frames[0], test::run_state_query);
    EXPECT_EQ(std::vector<std::string>(run.frames.begin() + 1, run.frames.end()), run.motions);
    ASSERT_GE(run.motions.size(), 3u);
    // i + 2 is compared because size() - 2 would wrap round on a list shorter than two. With 5
    // frames this checks 0, 1 and 2 and leaves the stop and the back-off to the lines below.
    for (size_t i = 0; i + 2 < run.motions.size(); ++i) {
        EXPECT_EQ(run.motions[i], forward_frame) << "frame " << i;
    }
    EXPECT_EQ(run.motions[run.motions.size() - 2], stop_frame);
    EXPECT_EQ(run.motions.back(), back_off_frame);
    const std::string &last_reading = run.out_lines[run.out_lines.size() - 2];
    int l = 0, r = 0;
    // %d skips leading blanks, so numbers padded to a fixed width are read too.
    ASSERT_EQ(std::sscanf(last_reading.c_str(), "uss_l = %d, uss_r = %d", &l, &r), 2)
        << last_reading;
    // -1 stands for no reading and must be ruled out first, because -1 <= 60 is true. With l = -1,
    // r = 58 the check passes; with l = -1, r = 75 it fails.
    EXPECT_TRUE((l != -1 && l <= 60) || (r != -1 && r <= 60)) << last_reading;
}

TEST(RangeApproachCheck, InterruptQuitOrHangUpSendsTheStopFrame) {
    // No valid reading is ever below 32 cm: only the operator ends this run,
    // or the terminal that started it going away.
    for (int signal_number : {SIGINT, SIGQUIT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        test::ProcessOptions options;
        // Waiting for the first reading line makes the signal arrive when the program is already
        // in its driving loop, not while it opens devices.
        options.signal_after_output = "uss_l =";
        options.signal_to_send = signal_number;
        auto world = test_world({{"robot", {{"distance_cm", 300}, {"heading_deg", 0}}}});
        auto run = run_under_sim("range_approach_check", "10\n", world, options);
        ASSERT_FALSE(run.result.timed_out);
        // The expected status follows the shell's convention: 130 for SIGINT (2), 131 for SIGQUIT
        // (3) and 129 for SIGHUP (1).
        EXPECT_EQ(run.result.exit_code, 128 + signal_number);
        ASSERT_FALSE(run.motions.empty());
        EXPECT_EQ(run.motions.back(), stop_frame);
        auto ends = run.of("motion_end");
        ASSERT_FALSE(ends.empty());
        // The frame alone shows what was sent; the simulator's own event shows that the motion
        // ended because of a stop.
        EXPECT_EQ(ends.back()["reason"], "stopped");
    }
}

TEST(SwitchCheck, DrivesToTheWallUntilTheFrontSwitchCloses) {
    auto world = test_world({{"robot", {{"distance_cm", 40}, {"heading_deg", 0}}}});
    auto run = run_under_sim("switch_check", "", world);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    ASSERT_GE(run.out_lines.size(), 4u);
    EXPECT_EQ(run.out_lines[0], "GPIO opened");
    EXPECT_EQ(run.out_lines[1], "Arduino opened");
    // Two lines a pass: the switch module's, then the program's.
    for (size_t i = 2; i + 1 < run.out_lines.size(); i += 2) {
        int f = -1, l = -1, r = -1;
        ASSERT_EQ(std::sscanf(run.out_lines[i].c_str(), "F=%d  L=%d   R=%d ", &f, &l, &r), 3);
        // The second line is rebuilt from the numbers parsed out of the first, so both must show
        // the same values for the pass.
        EXPECT_EQ(run.out_lines[i + 1], "switch_f = " + std::to_string(f) +
                                            ", switch_l = " + std::to_string(l) +
                                            ", switch_r = " + std::to_string(r));
    }
    EXPECT_EQ(run.out_lines.back(), "switch_f = 0, switch_l = 1, switch_r = 1");
    EXPECT_EQ(run.motions[run.motions.size() - 2], stop_frame);
    EXPECT_EQ(run.motions.back(), back_off_frame);
    // A contact event ties the closing of the switch to the robot reaching the wall.
    EXPECT_FALSE(run.of("contact").empty());
}

TEST(SwitchCheck, FrontClosedAtStartMakesOnePass) {
    auto world = test_world({{"switches", {{"front", "closed"}, {"left", "closed"}}}});
    auto run = run_under_sim("switch_check", "", world);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.out_lines,
              (std::vector<std::string>{"GPIO opened", "Arduino opened", "F=0  L=0   R=1 ",
                                        "switch_f = 0, switch_l = 0, switch_r = 1"}));
    // The pass that finds the front switch closed still sends its forward frame, so one forward
    // run comes before the stop and the back-off.
    EXPECT_EQ(run.motions, (std::vector<std::string>{forward_frame, stop_frame, back_off_frame}));
}

TEST(SwitchCheck, SideSwitchesDoNotEndTheRun) {
    // The schedule counts from the program's start: no board reset delays it.
    auto world = test_world(
        {{"switches", {{"left", "closed"}, {"right", "closed"}, {"front", {{"close_at_s", 0.6}}}}},
         {"board", {{"reset_on_open_ms", 0}}}});
    auto run = run_under_sim("switch_check", "", world);
    EXPECT_EQ(run.result.exit_code, 0);
    // Stop and back-off take two of the five frames, which leaves at least three forward ones: the
    // run went on over several passes with both side switches closed.
    EXPECT_GE(run.motions.size(), 5u);
    EXPECT_NE(run.result.out.find("switch_f = 1, switch_l = 0, switch_r = 0"), std::string::npos);
}

// closed_switch is the switch's key in the simulated world, and last_line is the complete final
// reading, where 0 means closed and 1 open.
struct BumpCase {
    const char *name;
    const char *closed_switch;
    const char *last_line;
};

class BumpRun : public ::testing::TestWithParam<BumpCase> {};

TEST_P(BumpRun, StopsWhenAnySwitchCloses) {
    const BumpCase &c = GetParam();
    // The bumper stays open unless it is the switch under test, so the run
    // ends only by the scheduled closing.
    nlohmann::json switches = {{"front", "open"}};
    // For the front case this replaces the "open" set above; for the others it adds a second key
    // beside it.
    switches[c.closed_switch] = {{"close_at_s", 0.35}};
    // The schedule counts from the program's start: no board reset delays it.
    auto run = run_under_sim(
        "bump_run", "", test_world({{"switches", switches}, {"board", {{"reset_on_open_ms", 0}}}}));
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    // Two opening lines, at least one pass with all switches open and the final reading make four,
    // so the loop below has something to check.
    ASSERT_GE(run.out_lines.size(), 4u);
    EXPECT_EQ(run.out_lines[0], "GPIO opened");
    EXPECT_EQ(run.out_lines[1], "Arduino opened");
    EXPECT_EQ(run.out_lines.back(), c.last_line);
    for (size_t i = 2; i + 1 < run.out_lines.size(); ++i) {
        EXPECT_EQ(run.out_lines[i], "F=1  L=1   R=1  B=1");
    }
    // The port is left to the end of the process: no "Arduino closed".
    ASSERT_GE(run.motions.size(), 2u);
    EXPECT_EQ(run.motions.back(), stop_frame);
    // With the last frame a stop, this count means that all the others are forward runs. Unlike
    // switch_check, bump_run sends no back-off.
    EXPECT_EQ(std::count(run.motions.begin(), run.motions.end(), forward_frame),
              static_cast<long>(run.motions.size() - 1));
}

INSTANTIATE_TEST_SUITE_P(Switches, BumpRun,
                         ::testing::Values(BumpCase{"front", "front", "F=0  L=1   R=1  B=1"},
                                           BumpCase{"left", "left", "F=1  L=0   R=1  B=1"},
                                           BumpCase{"right", "right", "F=1  L=1   R=0  B=1"},
                                           BumpCase{"back", "back", "F=1  L=1   R=1  B=0"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BumpRun, SwitchClosedAtStartSendsOneRunThenTheStop) {
    auto world = test_world({{"switches", {{"back", "closed"}}}});
    auto run = run_under_sim("bump_run", "", world);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.out_lines,
              (std::vector<std::string>{"GPIO opened", "Arduino opened", "F=1  L=1   R=1  B=0"}));
    EXPECT_EQ(run.motions, (std::vector<std::string>{forward_frame, stop_frame}));
}

// lines is the program's whole expected output, not just its beginning. name labels the case,
// since one program appears in several cases.
struct OpenFailure {
    const char *name;
    const char *program;
    json world;
    std::vector<std::string> lines;
};

class FailedOpen : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(FailedOpen, PrintsOnlyTheModulesLineAndExits255) {
    const OpenFailure &c = GetParam();
    auto run = run_under_sim(c.program, "50\n", test_world(c.world));
    EXPECT_EQ(run.result.exit_code, 255);
    // Comparing the whole list also proves that no prompt and no "Arduino closed" follow the
    // failed open.
    EXPECT_EQ(run.out_lines, c.lines);
    EXPECT_TRUE(run.motions.empty());
}

// Devices open in the order board, left ranger, right ranger, and the program ends at the first
// failure. That is why "USS_L opened" appears only in the cases with the faulty right ranger.
const json absent_left = {{"rangers", {{"left", {{"fault", "absent"}}}}}};
const json wrong_right = {{"rangers", {{"right", {{"fault", "wrong_probe"}}}}}};

INSTANTIATE_TEST_SUITE_P(
    Programs, FailedOpen,
    ::testing::Values(OpenFailure{"align_check_left",
                                  "align_check",
                                  absent_left,
                                  {"Arduino opened", "failed to open USS_L"}},
                      OpenFailure{"align_check_right",
                                  "align_check",
                                  wrong_right,
                                  {"Arduino opened", "USS_L opened", "failed to open USS_R"}},
                      OpenFailure{"range_left",
                                  "range_approach_check",
                                  absent_left,
                                  {"Arduino opened", "failed to open USS_L"}},
                      OpenFailure{"align_read_run_left",
                                  "align_read_run",
                                  absent_left,
                                  {"Arduino opened", "failed to open USS_L"}},
                      OpenFailure{"align_read_run_right",
                                  "align_read_run",
                                  wrong_right,
                                  {"Arduino opened", "USS_L opened", "failed to open USS_R"}}),
    [](const auto &info) { return std::string(info.param.name); });

// There is no name field: the program's name labels the case, and gtest needs unique names, so a
// program can appear only once in the table.
struct NoSimCase {
    const char *program;
    std::map<std::string, std::string> env;
    std::vector<std::string> lines;
};

class FailedOpenWithoutDevice : public ::testing::TestWithParam<NoSimCase> {};

TEST_P(FailedOpenWithoutDevice, PrintsOnlyTheModulesLine) {
    const NoSimCase &c = GetParam();
    test::ProcessOptions options;
    options.env = c.env;
    options.input = "50\n";
    options.timeout = std::chrono::seconds(20);
    // The program is started directly, without run_under_sim, so no simulator is set up for it.
    auto result = test::run_process({test::bin_path(c.program)}, options);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(test::lines_of(result.out), c.lines);
}

// Both the serial device and the simulator's socket point to paths that do not exist, so neither
// can answer.
const std::map<std::string, std::string> no_serial = {
    {"ROBOT_SERIAL_DEVICE", "/nonexistent/ttyACM0"}, {"ROBOT_SIM", "/nonexistent/robot.sock"}};

// switch_check and bump_run name GPIO rather than the board because they open GPIO first; the
// board's failure in these two needs the test below.
INSTANTIATE_TEST_SUITE_P(
    Programs, FailedOpenWithoutDevice,
    ::testing::Values(NoSimCase{"align_read_run", no_serial, {"failed to open Arduino"}},
                      NoSimCase{"align_check", no_serial, {"failed to open Arduino"}},
                      NoSimCase{"range_approach_check", no_serial, {"failed to open Arduino"}},
                      NoSimCase{"switch_check", no_serial, {"failed to open GPIO"}},
                      NoSimCase{"bump_run", no_serial, {"failed to open GPIO"}}),
    [](const auto &info) { return std::string(info.param.program); });

TEST(SwitchPrograms, FailedSerialOpenAfterGpio) {
    // GPIO answers (simulator), the board's port does not exist.
    for (const char *program : {"switch_check", "bump_run"}) {
        SCOPED_TRACE(program);
        auto run = run_under_sim(program, "", test_world({{"board", {{"fault", "absent"}}}}));
        EXPECT_EQ(run.result.exit_code, 255);
        EXPECT_EQ(run.out_lines,
                  (std::vector<std::string>{"GPIO opened", "failed to open Arduino"}));
    }
}

// line is a std::string because one case contains a zero byte, which would end a plain C string
// early.
struct TypedLine {
    const char *name;
    std::string line;
    const char *message;
};

class OperatorLine : public ::testing::TestWithParam<TypedLine> {};

TEST_P(OperatorLine, WithoutANumberNothingMoves) {
    const TypedLine &c = GetParam();
    for (const char *program : {"align_check", "range_approach_check", "align_read_run"}) {
        SCOPED_TRACE(program);
        auto run = run_under_sim(program, c.line);
        EXPECT_EQ(run.result.exit_code, 255);
        EXPECT_TRUE(run.motions.empty());
        // A failed ASSERT leaves the whole test, so the remaining programs are then skipped; the
        // EXPECT checks let the loop go on.
        ASSERT_GE(run.out_lines.size(), 2u);
        // The message comes just before "Arduino closed": the port is already open when the number
        // is asked for, and is closed on this way out too.
        EXPECT_EQ(run.out_lines[run.out_lines.size() - 2], c.message);
        EXPECT_EQ(run.out_lines.back(), "Arduino closed");
    }
}

// The binary case gives its length, 6, so that the zero byte and the text after it are kept. Its
// literal is split because "\x0050" would be read as one hex escape. 99999999999 is a well-formed
// number but above 2147483647, the largest 32-bit int, so it gets the range message and not the
// one for missing numbers.
INSTANTIATE_TEST_SUITE_P(
    Lines, OperatorLine,
    ::testing::Values(
        TypedLine{"end_of_input", "", "no distance given (input ended): nothing moved"},
        TypedLine{"empty", "\n", "no distance given: type a whole number of centimetres"},
        TypedLine{"letters", "fifty\n", "no distance given: type a whole number of centimetres"},
        TypedLine{"binary",
                  std::string("\x01\xff\x00"
                              "50\n",
                              6),
                  "no distance given: type a whole number of centimetres"},
        TypedLine{"too_large", "99999999999\n",
                  "distance out of range: type a whole number of centimetres"},
        TypedLine{"very_long", std::string(10000, '9') + "\n",
                  "distance out of range: type a whole number of centimetres"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OperatorLine, NegativeAndTrailingTextAreTakenAsPercentD) {
    auto run = run_under_sim("align_check", "-5 cm, please\n");
    EXPECT_EQ(run.result.exit_code, 0);
    // -5 is taken as the number and the rest of the line is ignored. A negative target then
    // behaves like zero: the direction phase follows the prompt directly, with no distance phase
    // between them.
    EXPECT_NE(run.result.out.find("dist? [cm]\nstart to correct direction\n"), std::string::npos);
}

TEST(OperatorLine, LongLineWithANumberFirstIsRead) {
    // The line is 9003 characters before its newline, and the number stands in the first two. The
    // length of what follows must not turn it into a rejected line.
    auto run = run_under_sim("align_check", "50" + std::string(9000, ' ') + "x\n");
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_NE(run.result.out.find("start to correct distance[50]"), std::string::npos);
}

} // namespace
