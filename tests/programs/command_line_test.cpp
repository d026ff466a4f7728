// What the programs, robot_sim and the tools do with their command lines and
// with a typed distance the rangers cannot measure.
#include "tests/programs/sim_program.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using test::bin_path;
using test::run_process;
using test::run_under_sim;

// Both the help tests and the refusal tests run over this list, so a program added here gets all
// of those cases.
const char *const programs[] = {"align_read_run", "align_check", "range_approach_check",
                                "switch_check", "bump_run"};

// The lines a program printed on standard error, without robot_sim's own.
std::vector<std::string> program_err_lines(const test::ProcessResult &result) {
    std::vector<std::string> lines;
    for (const auto &line : test::lines_of(result.err)) {
        // rfind with position 0 can match only at the start, which makes it a test for the prefix.
        // A line that merely mentions robot_sim further on is kept.
        if (line.rfind("robot_sim:", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Anything the program did to a device: an open or an access.
std::vector<std::string> device_events(const test::SimRun &run) {
    // Collects the kinds of the matching events in trace order, repeats included. An empty result
    // means no device was touched, so a new kind of device event has to be added to the condition
    // below to be noticed.
    std::vector<std::string> found;
    for (const auto &event : run.events) {
        std::string ev = event["ev"];
        if (ev == "frame_in" || ev == "i2c" || ev == "gpio" || ev == "gpio_open" ||
            ev == "ranging") {
            found.push_back(ev);
        }
    }
    return found;
}

struct ArgumentCase {
    // Becomes part of the test name, so it may hold only letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
};

using ProgramArgument = std::tuple<const char *, ArgumentCase>;

// Joins program and case, for example align_check_short, which keeps the names unique across the
// combinations.
std::string program_argument_name(const ::testing::TestParamInfo<ProgramArgument> &info) {
    return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

class ProgramHelp : public ::testing::TestWithParam<ProgramArgument> {};

TEST_P(ProgramHelp, TellsWhatItDoesAndOpensNothing) {
    const auto &[program, c] = GetParam();
    // A distance is waiting on standard input, yet help must win and the program must not go on to
    // use it.
    auto run = run_under_sim(program, "50\n", test::test_world(), {}, c.args);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    // The output has to begin with this line, not just contain it.
    EXPECT_EQ(run.result.out.rfind(std::string("Usage: ") + program + "\n", 0), 0u)
        << run.result.out;
    for (const char *part : {"Settings (environment):", "ROBOT_SERIAL_DEVICE", "Exit status: 0",
                             "255", "2 for an argument", "goes away mid-run", "SIGHUP"}) {
        EXPECT_NE(run.result.out.find(part), std::string::npos) << part;
    }
    EXPECT_TRUE(program_err_lines(run.result).empty()) << run.result.err;
    EXPECT_EQ(device_events(run), std::vector<std::string>{});
}

// Five programs with two spellings of the option make ten tests.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramHelp,
                         ::testing::Combine(::testing::ValuesIn(programs),
                                            ::testing::Values(ArgumentCase{"short", {"-h"}},
                                                              ArgumentCase{"long", {"--help"}})),
                         program_argument_name);

class ProgramArgumentRefused : public ::testing::TestWithParam<ProgramArgument> {};

TEST_P(ProgramArgumentRefused, OneUsageLineExit2AndNothingOpened) {
    const auto &[program, c] = GetParam();
    auto run = run_under_sim(program, "50\n", test::test_world(), {}, c.args);
    EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
    // The refusal goes to standard error alone; the line there starts with a lower-case "usage:",
    // unlike the help text on standard output.
    EXPECT_EQ(run.result.out, "");
    auto lines = program_err_lines(run.result);
    ASSERT_EQ(lines.size(), 1u) << run.result.err;
    EXPECT_EQ(lines[0].rfind(std::string("usage: ") + program + " ", 0), 0u) << lines[0];
    EXPECT_EQ(device_events(run), std::vector<std::string>{});
}

// Five programs with five bad command lines make 25 tests. Help counts only when it stands alone,
// a distance has to be typed rather than passed, and even an empty string is an argument.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramArgumentRefused,
    ::testing::Combine(::testing::ValuesIn(programs),
                       ::testing::Values(ArgumentCase{"unknown_option", {"-x"}},
                                         ArgumentCase{"misspelt_help", {"--hlep"}},
                                         ArgumentCase{"distance_as_argument", {"50"}},
                                         ArgumentCase{"help_with_more", {"--help", "50"}},
                                         ArgumentCase{"empty", {""}})),
    program_argument_name);

struct TargetCase {
    const char *name;
    const char *typed;
    // The text that follows the typed number, starting with a space.
    const char *warning; // empty when none is due
};

class UnmeasurableTarget : public ::testing::TestWithParam<TargetCase> {};

// range_approach_check: one pass for a target beyond the first reading; an
// interrupt ends the endless approach to one below the rangers' floor.
TEST_P(UnmeasurableTarget, OneWarningLineNamesTheLimit) {
    const TargetCase &c = GetParam();
    test::ProcessOptions options;
    // The signal waits for the first reading to be printed, so the approach is already under way.
    // How the run ended is not compared, because some targets let it finish by itself and others
    // need the interrupt.
    options.signal_after_output = "uss_l";
    options.signal_to_send = SIGINT;
    auto run = run_under_sim("range_approach_check", std::string(c.typed) + "\n",
                             test::test_world(), options);
    ASSERT_FALSE(run.result.timed_out);
    auto lines = program_err_lines(run.result);
    if (c.warning[0] == '\0') {
        EXPECT_EQ(lines, std::vector<std::string>{});
    } else {
        ASSERT_EQ(lines.size(), 1u) << run.result.err;
        // The number is repeated as typed: "10" gives "warning: 10 cm is under the rangers'
        // shortest reading" and so on.
        EXPECT_EQ(lines[0], std::string("warning: ") + c.typed + c.warning);
    }
    // The approach itself runs as it would without the warning.
    ASSERT_FALSE(run.motions.empty());
    // A warning does not hold the robot back: the first motion is still the forward frame.
    EXPECT_EQ(run.motions.front(), test::forward_frame);
}

// Plain constant arrays, set up before any code runs, so the table below and the last test can
// both point at them.
const char under[] =
    " cm is under the rangers' shortest reading (32 cm): no reading will confirm it";
const char over[] = " cm is over the rangers' longest reading (616 cm): no reading will confirm it";

// Both limits are themselves measurable: 31 warns and 32 does not, 616 does not and 617 does.
INSTANTIATE_TEST_SUITE_P(Targets, UnmeasurableTarget,
                         ::testing::Values(TargetCase{"ten", "10", under},
                                           TargetCase{"negative", "-20", under},
                                           TargetCase{"just_under_floor", "31", under},
                                           TargetCase{"floor", "32", ""},
                                           TargetCase{"ceiling", "616", ""},
                                           TargetCase{"just_over_ceiling", "617", over}),
                         [](const auto &info) { return std::string(info.param.name); });

// Can share the fixture's name because the cases above are registered under their prefix, as
// Targets/UnmeasurableTarget.
TEST(UnmeasurableTarget, EveryProgramThatAsksWarnsBeforeItsFirstLine) {
    // -20: the alignment runs its direction phase only, quickly.
    for (const char *program : {"align_check", "align_read_run"}) {
        SCOPED_TRACE(program);
        auto run = run_under_sim(program, "-20\n");
        EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
        auto lines = program_err_lines(run.result);
        ASSERT_FALSE(lines.empty());
        // Only the first line is compared, so the program may write more to standard error after
        // the warning.
        EXPECT_EQ(lines[0], std::string("warning: -20") + under);
        EXPECT_NE(run.result.out.find("start to correct direction"), std::string::npos);
    }
}

struct SimRefusal {
    const char *name;
    std::vector<std::string> args;
    const char *named; // what the one line must name
};

class RobotSimRefuses : public ::testing::TestWithParam<SimRefusal> {};

TEST_P(RobotSimRefuses, OneLineExit2AndNothingRuns) {
    const SimRefusal &c = GetParam();
    // A fresh working directory for each case, so a file named "ran" can come only from this run.
    test::TempDir dir;
    std::vector<std::string> argv{bin_path("robot_sim")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A harmless command that leaves a trace if it is started. In the case where --world lacks its
    // value, the next word robot_sim meets is this "sh".
    argv.insert(argv.end(), {"sh", "-c", "touch ran"});
    test::ProcessOptions options;
    options.cwd = dir.path();
    auto result = run_process(argv, options);
    EXPECT_EQ(result.exit_code, 2);
    auto lines = test::lines_of(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
    // The line must also point the user to the help, besides naming what was wrong.
    EXPECT_NE(lines[0].find("robot_sim --help"), std::string::npos) << lines[0];
    // The exit status alone would not show whether the command had been started before the
    // refusal.
    EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

// The rows cover unknown options, alone or after a known one, files and directories that do not
// exist, and values that are missing, negative or not a number.
INSTANTIATE_TEST_SUITE_P(
    Options, RobotSimRefuses,
    ::testing::Values(
        SimRefusal{"misspelt_with_value", {"--wrold=x.json", "--"}, "--wrold=x.json"},
        SimRefusal{"misspelt_then_value", {"--wrold", "x.json", "--"}, "--wrold"},
        SimRefusal{"unknown_short", {"-x", "--"}, "-x"},
        SimRefusal{"unknown_after_known", {"--report", "--quiet"}, "--quiet"},
        SimRefusal{
            "missing_world", {"--world", "/nonexistent/world.json"}, "/nonexistent/world.json"},
        SimRefusal{"world_without_value", {"--world"}, "--world"},
        SimRefusal{"trace_without_directory", {"--trace", "/nonexistent/t.jsonl"}, "/nonexistent"},
        SimRefusal{"plot_without_directory", {"--plot", "/nonexistent/p.png"}, "/nonexistent"},
        SimRefusal{"negative_settle", {"--settle", "-1"}, "--settle"},
        SimRefusal{"settle_not_a_number", {"--settle", "soon"}, "--settle"}),
    [](const auto &info) { return std::string(info.param.name); });

// Nothing at all, only the marker, and only an option: three ways to leave out the program, with
// the same message for each.
TEST(RobotSimRefuses, NoProgram) {
    for (const auto &args : {std::vector<std::string>{}, std::vector<std::string>{"--"},
                             std::vector<std::string>{"--report"}}) {
        std::vector<std::string> argv{bin_path("robot_sim")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto result = run_process(argv);
        EXPECT_EQ(result.exit_code, 2);
        // Compared whole, so no further line may appear on standard error.
        EXPECT_EQ(result.err,
                  "robot_sim: no PROGRAM to run (robot_sim --help lists the options)\n");
    }
}

struct PassThrough {
    const char *name;
    std::vector<std::string> before; // robot_sim's own part
    std::vector<std::string> args;   // after the program
    // What the shell prints: every argument it received in its own brackets.
    const char *seen;
};

class RobotSimPassesArguments : public ::testing::TestWithParam<PassThrough> {};

TEST_P(RobotSimPassesArguments, ExactlyAsGiven) {
    const PassThrough &c = GetParam();
    std::vector<std::string> argv{bin_path("robot_sim")};
    argv.insert(argv.end(), c.before.begin(), c.before.end());
    // The last "sh" fills $0, so the case's arguments start at $1. printf reuses its format for
    // each argument, so a and b print as [a][b], and the quoted "$@" keeps every argument a
    // separate word.
    argv.insert(argv.end(), {"sh", "-c", "printf '[%s]' \"$@\"", "sh"});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = run_process(argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.seen);
}

// robot_sim reads options only up to the program: a later --world is the program's own. Likewise
// only a marker before the program is taken away, so in the last row the first "--" disappears and
// the second is printed.
INSTANTIATE_TEST_SUITE_P(
    Commands, RobotSimPassesArguments,
    ::testing::Values(
        PassThrough{"after_marker", {"--"}, {"a", "b"}, "[a][b]"},
        PassThrough{"without_marker", {}, {"a", "b"}, "[a][b]"},
        PassThrough{"options_after_program", {}, {"-x", "--world", "b"}, "[-x][--world][b]"},
        PassThrough{"marker_after_program", {"--settle", "1"}, {"--", "b"}, "[--][b]"},
        PassThrough{"marker_both", {"--report", "--"}, {"--"}, "[--]"}),
    [](const auto &info) { return std::string(info.param.name); });

struct HelpCase {
    const char *name;
    // The whole command including the path of the tool, unlike the tables above that hold only
    // arguments.
    std::vector<std::string> argv;
    std::vector<const char *> options;
};

class ToolHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(ToolHelp, ListsEveryOptionAndExits0) {
    const HelpCase &c = GetParam();
    auto result = run_process(c.argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Help was asked for, so it belongs on standard output and nothing may go to standard error.
    EXPECT_EQ(result.err, "");
    // Each text is looked for on its own, so the order and layout of the help are free to change.
    for (const char *option : c.options) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
}

// The lists are kept by hand: a new option is checked only once it is added here.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolHelp,
    ::testing::Values(HelpCase{"robot_sim",
                               {bin_path("robot_sim"), "--help"},
                               {"[--] PROGRAM [ARGS...]", "--world", "--trace", "--plot",
                                "--report", "--settle", "--kernel-devices", "Exit status"}},
                      HelpCase{"alignment_map",
                               {bin_path("alignment_map"), "--help"},
                               {"--png", "--world", "--beam", "--targets", "--parallel"}},
                      HelpCase{"vision_map",
                               {bin_path("vision_map"), "--help"},
                               {"--world", "--png", "--digits", "--distances", "--headings",
                                "--noise", "--lateral", "--font", "--stroke", "--seed"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct ToolRefusal {
    const char *name;
    std::vector<std::string> argv;
    // The word the single error line must contain, so the user can see which part of the command
    // was refused.
    const char *named;
};

class ToolRefuses : public ::testing::TestWithParam<ToolRefusal> {};

TEST_P(ToolRefuses, OneLineAndExit2) {
    const ToolRefusal &c = GetParam();
    auto result = run_process(c.argv);
    EXPECT_EQ(result.exit_code, 2);
    // Also shows that the tool did not print part of its result before refusing.
    EXPECT_EQ(result.out, "");
    auto lines = test::lines_of(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
}

// For an output file whose directory is missing, the line need name only the directory; for a
// world file that cannot be found, it must give the full path.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolRefuses,
    ::testing::Values(
        ToolRefusal{"alignment_map_unknown", {bin_path("alignment_map"), "--pgn", "x"}, "--pgn"},
        ToolRefusal{"alignment_map_png_without_directory",
                    {bin_path("alignment_map"), "--png", "/nonexistent/a.png"},
                    "/nonexistent"},
        ToolRefusal{
            "alignment_map_unknown_beam", {bin_path("alignment_map"), "--beam", "laser"}, "laser"},
        ToolRefusal{"alignment_map_missing_world",
                    {bin_path("alignment_map"), "--world", "/nonexistent/w.json"},
                    "/nonexistent/w.json"},
        ToolRefusal{"vision_map_unknown", {bin_path("vision_map"), "-x"}, "-x"},
        ToolRefusal{"vision_map_unknown_font",
                    {bin_path("vision_map"), "--font", "comic_sans"},
                    "comic_sans"},
        ToolRefusal{"vision_map_missing_world",
                    {bin_path("vision_map"), "--world", "/nonexistent/w.json"},
                    "/nonexistent/w.json"},
        ToolRefusal{"vision_map_png_without_directory",
                    {bin_path("vision_map"), "--png", "/nonexistent/v.png"},
                    "/nonexistent"},
        ToolRefusal{"wall_sheet_missing_world",
                    {bin_path("wall_sheet"), "--world", "/nonexistent/w.json"},
                    "/nonexistent/w.json"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
