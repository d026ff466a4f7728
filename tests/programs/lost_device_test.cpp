// The programs when a device goes away mid-run: one line says which, the
// robot is stopped where a stop can still reach it, and the exit status is
// 255. Devices that only misbehave for a while are not gone.
#include "tests/programs/sim_program.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using test::back_off_frame;
using test::run_under_sim;
using test::stop_frame;
using test::test_world;

const json all_open = {{"front", "open"}, {"left", "open"}, {"right", "open"}, {"back", "open"}};
const json far_square = {{"distance_cm", 300}, {"heading_deg", 0}, {"lateral_cm", 0}};

size_t lines_with(const std::vector<std::string> &lines, const std::string &text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto &line) {
        return line.find(text) != std::string::npos;
    }));
}

double t_of(const json &event) {
    return event["t"].get<double>();
}

// Frames the board took after time t.
std::vector<std::string> frames_after(const test::SimRun &run, double t) {
    std::vector<std::string> frames;
    for (const auto &event : run.of("frame_in")) {
        if (t_of(event) > t) {
            frames.push_back(event["hex"]);
        }
    }
    return frames;
}

struct LostCase {
    const char *name;
    const char *program;
    const char *input;
    json world;
    const char *line; // the start of the one line that says what is gone
};

void expect_stopped_by(const test::SimRun &run, const LostCase &c) {
    ASSERT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 255) << run.result.out << run.result.err;
    EXPECT_EQ(lines_with(run.out_lines, c.line), 1u) << run.result.out;
    ASSERT_FALSE(run.out_lines.empty());
    // Nothing after it: no photograph, no digit, no "closed".
    EXPECT_EQ(run.out_lines.back().rfind(c.line, 0), 0u) << run.result.out;
}

// These worlds lose a device mid-run, half a second after the simulator
// starts. Under user-mode emulation align_read_run takes longer than that to
// load the image library, so its device goes later: still well inside its
// alignment, which lasts more than two seconds.
double loss_after_s(const char *program) {
    return test::programs_emulated() && std::string(program) == "align_read_run" ? 2.0 : 0.5;
}

TEST(LostPort, IsOneLineAndEndsTheProgram) {
    // Mid-run: the board does not reset, so the program is running by then.
    auto closes = [](const char *program) {
        return json{{"port_closes_after_s", loss_after_s(program)}, {"reset_on_open_ms", 0}};
    };
    const std::string line = "Arduino lost: its port ";
    const LostCase cases[] = {
        {"align_read_run", "align_read_run", "50\n",
         test_world({{"board", closes("align_read_run")}}), ""},
        {"align_check", "align_check", "50\n", test_world({{"board", closes("align_check")}}), ""},
        {"range_approach_check", "range_approach_check", "10\n",
         test_world({{"robot", far_square}, {"board", closes("range_approach_check")}}), ""},
        {"switch_check", "switch_check", "",
         test_world({{"switches", all_open}, {"board", closes("switch_check")}}), ""},
        {"bump_run", "bump_run", "",
         test_world({{"switches", all_open}, {"board", closes("bump_run")}}), ""},
    };
    for (LostCase c : cases) {
        SCOPED_TRACE(c.name);
        c.line = line.c_str();
        auto run = run_under_sim(c.program, c.input, c.world);
        expect_stopped_by(run, c);
        ASSERT_FALSE(run.of("port_closed").empty());
        EXPECT_EQ(run.result.out.find("the controller never reported a stop"), std::string::npos);
        EXPECT_EQ(run.result.out.find("Start number_detect"), std::string::npos);
        EXPECT_TRUE(frames_after(run, t_of(run.of("port_closed")[0])).empty());
    }
}

TEST(LostSwitches, StopTheRobotWithOneLineNamingThem) {
    json switches = all_open;
    switches["link_closes_after_s"] = 0.5;
    const LostCase cases[] = {
        {"switch_check", "switch_check", "", test_world({{"switches", switches}}),
         "cannot read switch F (GPIO 4), L (GPIO 7), R (GPIO 8)"},
        {"bump_run", "bump_run", "", test_world({{"switches", switches}}),
         "cannot read switch F (GPIO 4), L (GPIO 7), R (GPIO 8), B (GPIO 5)"},
    };
    for (const LostCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_under_sim(c.program, c.input, c.world);
        expect_stopped_by(run, c);
        ASSERT_FALSE(run.of("link_gone").empty());
        // One drive command per pass, the last pass's read failing, then the stop.
        ASSERT_FALSE(run.motions.empty());
        EXPECT_EQ(run.motions.back(), stop_frame);
        EXPECT_EQ(run.motions.size() - 1, lines_with(run.out_lines, "F="));
        EXPECT_EQ(lines_with(run.out_lines, "F=-1"), 1u);
    }
}

TEST(LostRangers, StopTheRobotWithOneLine) {
    auto bus_closes = [](const char *program) {
        return json{{"bus_closes_after_s", loss_after_s(program)}};
    };
    // Mid-run: the board does not reset, so the program is running by then.
    const json no_reset = {{"reset_on_open_ms", 0}};
    const json both_die = {{"left", {{"dead_after", 6}}}, {"right", {{"dead_after", 6}}}};
    const char *bus_line = "USS_L and USS_R lost: the I2C bus is gone";
    const LostCase cases[] = {
        {"range_approach_check, bus gone", "range_approach_check", "10\n",
         test_world({{"robot", far_square},
                     {"rangers", bus_closes("range_approach_check")},
                     {"board", no_reset}}),
         bus_line},
        {"align_check, bus gone", "align_check", "50\n",
         test_world({{"rangers", bus_closes("align_check")}, {"board", no_reset}}), bus_line},
        {"align_read_run, bus gone", "align_read_run", "50\n",
         test_world({{"rangers", bus_closes("align_read_run")}, {"board", no_reset}}), bus_line},
        {"range_approach_check, both dead", "range_approach_check", "10\n",
         test_world({{"robot", far_square}, {"rangers", both_die}}),
         "USS_L and USS_R lost: no answer on the I2C bus for 1 s"},
    };
    for (const LostCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_under_sim(c.program, c.input, c.world);
        expect_stopped_by(run, c);
        ASSERT_FALSE(run.motions.empty());
        EXPECT_EQ(run.motions.back(), stop_frame);
        EXPECT_EQ(run.result.out.find("Start number_detect"), std::string::npos);
        auto rangings = run.of("ranging");
        auto frames = run.of("frame_in");
        if (run.of("link_gone").empty()) {
            // Dead rangers are given the stated second before they count as gone.
            ASSERT_FALSE(rangings.empty());
            EXPECT_GE(t_of(frames.back()) - t_of(rangings.back()), 1.0);
        }
    }
}

TEST(RangersNotGone, BusyForAPassOrWithoutAnEchoTheRunGoesOn) {
    struct Case {
        const char *name;
        json rangers;
        int distance_cm;
        const char *reading; // a pass that read nothing where the ranger is quiet
    };
    // A ranging of 120 ms outlasts the 50 ms wait and the other ranger's
    // turn: every other pass the ranger answers nothing at all.
    std::vector<std::vector<int>> no_echo(15, {-1, -1});
    no_echo.push_back({50, 50});
    const char *neither = "uss_l =     -1, uss_r =     -1";
    const Case cases[] = {
        {"busy every other pass", {{"ranging_ms", 120}}, 90, neither},
        {"no echo for 15 passes", {{"script", no_echo}}, 90, neither},
        // One ranger answering is enough to go on by, for far longer than
        // the second after which both silent count as gone.
        {"left dead, right answering", {{"left", {{"dead_after", 6}}}}, 300, "uss_l =     -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto world = test_world({{"robot", {{"distance_cm", c.distance_cm}, {"heading_deg", 0}}},
                                 {"rangers", c.rangers}});
        auto run = run_under_sim("range_approach_check", "60\n", world);
        ASSERT_FALSE(run.result.timed_out);
        EXPECT_EQ(run.result.exit_code, 0) << run.result.out;
        EXPECT_EQ(lines_with(run.out_lines, "lost"), 0u) << run.result.out;
        ASSERT_FALSE(run.motions.empty());
        EXPECT_EQ(run.motions.back(), back_off_frame);
        EXPECT_GE(lines_with(run.out_lines, c.reading), 1u);
    }
}

// The reader of the program's lines going away (`| head`, a log pipe whose
// end died) ends the program at its next line by SIGPIPE; the robot must not
// drive on. Nothing below 32 cm is ever read, so only that ends these runs.
TEST(LostOutput, TheRobotIsStoppedWhenTheReaderOfItsLinesGoes) {
    struct Case {
        const char *program;
        const char *input;
        json world;
    };
    const Case cases[] = {
        {"range_approach_check", "10\n", test_world({{"robot", far_square}})},
        {"bump_run", "", test_world({{"switches", all_open}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        // SIGPIPE as a login shell leaves it, whatever the test's own setting.
        auto run = run_under_sim(
            "/bin/sh", c.input, c.world, {},
            {"-c", "env --default-signal=PIPE '" + test::bin_path(c.program) + "' | head -n 10"});
        ASSERT_FALSE(run.result.timed_out);
        ASSERT_FALSE(run.motions.empty());
        EXPECT_EQ(run.motions.back(), stop_frame);
        auto ends = run.of("motion_end");
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(ends.back()["reason"], "stopped");
    }
}

TEST(Camera, OneThatDoesNotOpenIsNamedOnce) {
    auto run =
        run_under_sim("align_read_run", "50\n", test_world({{"camera", {{"present", false}}}}));
    EXPECT_EQ(run.result.exit_code, 0);
    auto err = test::lines_of(run.result.err);
    EXPECT_EQ(lines_with(err, "did not open"), 1u) << run.result.err;
    EXPECT_EQ(lines_with(err, "camera 0 did not open"), 1u) << run.result.err;
    EXPECT_EQ(run.out_lines[run.out_lines.size() - 2], "number[0] = -1");
}

// The shell between robot_sim and the program lets a test set up img/ and
// the camera as an operator's shell would.
std::string in_shell(const std::string &program, const std::string &before) {
    return before + " && exec '" + test::bin_path(program) + "'";
}

TEST(Camera, AnEarlierPhotographIsNeverReadAsTheNewOne) {
    test::TempDir keep;
    std::string photo = keep.file("old.jpg");
    // The photograph of a wall reading 7 3.
    auto first = run_under_sim("/bin/sh", "50\n", test_world(), {},
                               {"-c", "'" + test::bin_path("align_read_run") +
                                          "' && cp img/img_input.jpg '" + photo + "'"});
    ASSERT_EQ(first.result.exit_code, 0) << first.result.err;
    ASSERT_NE(first.result.out.find("number[0] = 7"), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(photo));

    // That photograph left in img/, a wall reading 3, a camera that gives
    // no frame.
    auto run = run_under_sim(
        "/bin/sh", "50\n", test_world({{"wall", {{"digits", "3"}}}}), {},
        {"-c", in_shell("align_read_run", "cp '" + photo +
                                              "' img/img_input.jpg && : > empty.jpg && "
                                              "ROBOT_CAMERA=\"$PWD/empty.jpg\" && export "
                                              "ROBOT_CAMERA")});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;
    EXPECT_NE(run.result.out.find("cannot read img/img_input.jpg: no frame was captured"),
              std::string::npos)
        << run.result.out;
    EXPECT_NE(run.result.out.find("number[0] = -1"), std::string::npos);
    EXPECT_EQ(run.result.out.find("number[0] = 7"), std::string::npos);
    // No digit, no last run.
    EXPECT_EQ(std::count(run.motions.begin(), run.motions.end(), test::frame_hex(2, 20, -70)), 0);
    // The override is said, once.
    auto err = test::lines_of(run.result.err);
    EXPECT_EQ(lines_with(err, "ROBOT_CAMERA is set"), 1u) << run.result.err;
}

} // namespace
