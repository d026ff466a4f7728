// The launcher itself: world files, pass-through, summary, trace and plot.
#include "tests/programs/sim_program.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using test::bin_path;
using test::run_process;

struct BadWorld {
    const char *name;
    std::string content;
    const char *field;
};

class RobotSimWorld : public ::testing::TestWithParam<BadWorld> {};

TEST_P(RobotSimWorld, BadFileNamesTheFieldAndExits2) {
    const BadWorld &c = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("world.json"), c.content);
    // The program given is true, which would exit with 0, so a status of 2 can only come from the
    // launcher.
    auto result =
        run_process({bin_path("robot_sim"), "--world", dir.file("world.json"), "--", "true"});
    EXPECT_EQ(result.exit_code, 2);
    auto lines = test::lines_of(result.err);
    // Exactly one line also means that no final pose or other summary follows the complaint.
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(c.field), std::string::npos) << lines[0];
}

// Apart from not_json, which has no field to name, each case expects the full dotted path, so the
// user can find the entry in a nested file.
INSTANTIATE_TEST_SUITE_P(
    Files, RobotSimWorld,
    ::testing::Values(
        BadWorld{"not_json", "{ robot: ", "not valid JSON"},
        BadWorld{"wrong_type", R"({"robot": {"distance_cm": "far"}})", "robot.distance_cm"},
        BadWorld{"unknown_field", R"({"rangers": {"left": {"noise": 1}}})", "rangers.left.noise"},
        BadWorld{"unknown_fault", R"({"board": {"fault": "flaky"}})", "board.fault"},
        BadWorld{"bad_digits", R"({"wall": {"digits": "7a"}})", "wall.digits"},
        BadWorld{"bad_switch", R"({"switches": {"back": "sometimes"}})", "switches.back"},
        BadWorld{"out_of_range", R"({"rangers": {"right": {"dropout": 2}}})",
                 "rangers.right.dropout"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RobotSim, PassesInputOutputAndExitStatusThrough) {
    test::ProcessOptions options;
    options.input = "hello\n";
    // No shell stands between the test and the launcher, so the inner sh expands
    // $ROBOT_SERIAL_DEVICE and shows what the launcher put in its environment: a pseudo-terminal
    // path.
    auto result =
        run_process({bin_path("robot_sim"), "--", "sh", "-c",
                     "read line; echo \"got $line\"; echo \"$ROBOT_SERIAL_DEVICE\" >&2; exit 3"},
                    options);
    EXPECT_EQ(result.exit_code, 3);
    // The comparison is exact, so the launcher must keep its own text off standard output; its
    // summary is looked for on standard error below.
    EXPECT_EQ(result.out, "got hello\n");
    EXPECT_NE(result.err.find("/dev/pts/"), std::string::npos);
    EXPECT_NE(result.err.find("robot_sim: final pose:"), std::string::npos);
}

TEST(RobotSim, MissingProgramGives127) {
    auto result = run_process({bin_path("robot_sim"), "--", "/nonexistent/program"});
    // The status a shell gives for a command it cannot find.
    EXPECT_EQ(result.exit_code, 127);
}

TEST(RobotSim, DefaultWorldWritesTraceAndPlot) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("img"));
    test::ProcessOptions options;
    options.input = "50\n";
    options.cwd = dir.path();
    auto result = run_process({bin_path("robot_sim"), "--trace", dir.file("t.jsonl"), "--plot",
                               dir.file("p.png"), "--", bin_path("align_check")},
                              options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("frames received"), std::string::npos);
    // A size above 1000 bytes rules out an empty or barely begun file; what the picture shows is
    // not checked here.
    EXPECT_GT(std::filesystem::file_size(dir.file("p.png")), 1000u);
    auto trace = test::read_file(dir.file("t.jsonl"));
    // The quotes belong to the search text, so an event name matches only as a whole JSON string,
    // not as part of a longer word.
    for (const char *ev : {"\"pose\"", "\"frame_in\"", "\"motion\"", "\"i2c\"", "\"ranging\""}) {
        EXPECT_NE(trace.find(ev), std::string::npos) << ev;
    }
}

TEST(RobotSim, ReportAgreesWithTheAlignmentsVerdict) {
    // From 5 degrees off the alignment ends within its 1 cm of l - r while the
    // true heading may stay a few degrees off; both verdicts must still agree.
    for (double heading : {-5.0, 5.0, 15.0}) {
        SCOPED_TRACE(heading);
        test::TempDir dir;
        // The override is merged in, so only the heading changes and the quicker motions of
        // test_world stay.
        test::write_file(dir.file("world.json"),
                         test::test_world({{"robot", {{"heading_deg", heading}}}}).dump());
        test::ProcessOptions options;
        options.input = "50\n";
        options.cwd = dir.path();
        auto result = run_process({bin_path("robot_sim"), "--world", dir.file("world.json"),
                                   "--report", "--", bin_path("align_check")},
                                  options);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        bool finished = result.out.find("\nfinished to correct\n") != std::string::npos;
        // The leading newline matters: "NOT squared up to the wall before the last run: " contains
        // the same words, and only the start of the line tells the two apart.
        bool squared =
            result.err.find("\nsquared up to the wall before the last run: ") != std::string::npos;
        // Neither outcome is required, only that both agree: an alignment that does not finish
        // passes as long as the report says NOT squared.
        EXPECT_EQ(finished, squared) << result.out << result.err;
        EXPECT_NE(result.err.find("\ntrue pose then: "), std::string::npos) << result.err;
    }
}

} // namespace
