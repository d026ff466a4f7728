// The five programs, unchanged, with the simulated world played through the
// kernel's drivers: each run on the simulator's own devices first, then on
// /dev/ttyACM0, /dev/i2c-1, gpiochip0 and /dev/video0, and the two runs must
// tell the same story.
#include "tests/programs/sim_program.h"

#include <cmath>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using test::SimRun;

// A loop's passes follow the machine's speed, and so may where it stops.
enum class PoseKept {
    all,        // every pose in the report
    final_only, // the end is fixed by the world (a contact), not the way there
    none,
};

struct ProgramCase {
    const char *name;
    const char *program;
    const char *input;
    json world;
    // Lines left out of the story: readings taken while the robot moves
    // (what they read follows the machine's speed), or a second line of a
    // pass that would keep repeated passes from collapsing.
    const char *moving_lines;
    // How much of where the robot stood the machine's speed leaves alone.
    PoseKept pose;
};

// Consecutive repeats collapsed: a loop that passes more often on one
// machine still tells the same story.
std::vector<std::string> story(std::vector<std::string> lines, const std::string &dropped = "") {
    std::vector<std::string> kept;
    for (const auto &line : lines) {
        if (!dropped.empty() && line.rfind(dropped, 0) == 0) {
            continue;
        }
        if (kept.empty() || kept.back() != line) {
            kept.push_back(line);
        }
    }
    return kept;
}

// robot_sim's summary and report, and the programs' standard error.
std::vector<std::string> verdicts(const SimRun &run, PoseKept pose) {
    std::vector<std::string> kept;
    for (const auto &line : test::lines_of(run.result.err)) {
        // Where the trace went, and the note that the camera is the
        // simulator's file, which the drivers' run has no need of.
        if (line.find("trace in") != std::string::npos ||
            line.find("ROBOT_CAMERA is set") != std::string::npos) {
            continue;
        }
        if (line.rfind("robot_sim: frames received", 0) == 0) {
            // The count of frames follows the loop's passes; the errors do not.
            auto errors = line.find("device errors");
            kept.push_back(errors == std::string::npos ? "no device errors" : line.substr(errors));
            continue;
        }
        bool is_final = line.find("final") != std::string::npos;
        bool is_before = line.find("before the last run") != std::string::npos ||
                         line.find("true pose then") != std::string::npos;
        if ((pose == PoseKept::none && (is_final || is_before)) ||
            (pose == PoseKept::final_only && is_before)) {
            continue;
        }
        kept.push_back(line);
    }
    return kept;
}

// The same lines but for their figures, each within `tolerance` of the
// other's: a contact stops the robot within one step of the simulation, and
// which step follows the machine's speed.
::testing::AssertionResult same_but_figures(const std::vector<std::string> &a,
                                            const std::vector<std::string> &b, double tolerance) {
    static const std::regex figure(R"(-?[0-9]+(\.[0-9]+)?)");
    auto figures = [](const std::string &line) {
        std::vector<double> found;
        for (std::sregex_iterator it(line.begin(), line.end(), figure), end; it != end; ++it) {
            found.push_back(std::stod(it->str()));
        }
        return found;
    };
    bool same = a.size() == b.size();
    for (std::size_t i = 0; same && i < a.size(); ++i) {
        std::vector<double> fa = figures(a[i]);
        std::vector<double> fb = figures(b[i]);
        same = std::regex_replace(a[i], figure, "#") == std::regex_replace(b[i], figure, "#") &&
               fa.size() == fb.size();
        for (std::size_t j = 0; same && j < fa.size(); ++j) {
            same = std::fabs(fa[j] - fb[j]) <= tolerance;
        }
    }
    if (same) {
        return ::testing::AssertionSuccess();
    }
    auto joined = [](const std::vector<std::string> &lines) {
        std::string text;
        for (const auto &line : lines) {
            text += "\n  " + line;
        }
        return text;
    };
    return ::testing::AssertionFailure()
           << "differ by more than " << tolerance << ":" << joined(a) << "\nand:" << joined(b);
}

class OnTheKernelsDrivers : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(OnTheKernelsDrivers, TellTheSameStoryAsOnTheSimulatorsDevices) {
    const ProgramCase &c = GetParam();
    test::ProcessOptions options;
    options.timeout = std::chrono::seconds(240);
    SimRun simulated = test::run_under_sim(c.program, c.input, c.world, options, {}, {"--report"});
    ASSERT_EQ(simulated.result.exit_code, 0) << simulated.result.out << simulated.result.err;
    SimRun kernel = test::run_under_sim(c.program, c.input, c.world, options, {},
                                        {"--report", "--kernel-devices"});
    ASSERT_FALSE(kernel.result.timed_out) << kernel.result.out << kernel.result.err;
    EXPECT_EQ(kernel.result.exit_code, simulated.result.exit_code) << kernel.result.err;
    EXPECT_EQ(story(kernel.out_lines, c.moving_lines), story(simulated.out_lines, c.moving_lines))
        << kernel.result.out;
    EXPECT_EQ(story(kernel.motions), story(simulated.motions));
    if (c.pose == PoseKept::final_only) {
        EXPECT_TRUE(same_but_figures(verdicts(kernel, c.pose), verdicts(simulated, c.pose), 0.2))
            << kernel.result.err;
    } else {
        EXPECT_EQ(verdicts(kernel, c.pose), verdicts(simulated, c.pose)) << kernel.result.err;
    }
    EXPECT_EQ(kernel.of("error"), std::vector<json>{});
    EXPECT_FALSE(kernel.of("kernel_devices").empty()) << "robot_sim did not use the drivers";
}

json world(const json &overrides = json::object()) {
    return test::test_world(overrides);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, OnTheKernelsDrivers,
    ::testing::Values(
        // The camera's grain follows how many frames were drawn, which
        // follows the machine's speed: without it, the photographs match.
        ProgramCase{"align_read_run", "align_read_run", "50\n", world({{"camera", {{"noise", 0}}}}),
                    "", PoseKept::all},
        ProgramCase{"align_check", "align_check", "50\n", world(), "", PoseKept::all},
        ProgramCase{"range_approach_check", "range_approach_check", "60\n",
                    world({{"robot", {{"distance_cm", 90}, {"heading_deg", 0}}}}),
                    "uss_l =", PoseKept::none},
        ProgramCase{"switch_check_front_contact", "switch_check", "",
                    world({{"robot", {{"distance_cm", 40}, {"heading_deg", 0}}}}),
                    "switch_f =", PoseKept::final_only},
        // Switches close while the program runs, well after it started on
        // either machine: gpio-sim takes a line's bias request as its pull,
        // so a switch closed before the program sets its pull-up reads open
        // until the level is played again.
        ProgramCase{"switch_check_side_switches_then_front", "switch_check", "",
                    world({{"robot", {{"distance_cm", 400}, {"heading_deg", 0}}},
                           {"switches",
                            {{"left", {{"close_at_s", 1.5}}},
                             {"right", {{"close_at_s", 1.5}}},
                             {"front", {{"close_at_s", 2.5}}}}}}),
                    "switch_f =", PoseKept::none},
        ProgramCase{"bump_run_front_contact", "bump_run", "",
                    world({{"robot", {{"distance_cm", 40}, {"heading_deg", 0}}}}), "",
                    PoseKept::final_only},
        ProgramCase{"bump_run_back_closes", "bump_run", "",
                    world({{"robot", {{"distance_cm", 400}, {"heading_deg", 0}}},
                           {"switches", {{"back", {{"close_at_s", 1.5}}}}}}),
                    "", PoseKept::none}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
