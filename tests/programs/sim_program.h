#ifndef TESTS_PROGRAMS_SIM_PROGRAM_H
#define TESTS_PROGRAMS_SIM_PROGRAM_H

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace test {

// What one program did on the simulated robot.
struct SimRun {
    ProcessResult result;
    std::vector<nlohmann::json> events; // the whole trace
    std::vector<std::string> frames;    // every frame the board received, as hex
    std::vector<std::string> motions;   // the same without the run-state queries
    std::vector<std::string> out_lines; // the program's standard output, line by line

    std::vector<nlohmann::json> of(const std::string &ev) const;
};

// A fast world for tests: the built-in one with quicker motions, changed by
// `overrides` (merged in, JSON merge-patch style).
nlohmann::json test_world(const nlohmann::json &overrides = nlohmann::json::object());

// Runs `program` (a name in build/bin, or a path) with `args` under robot_sim
// in a fresh working directory with img/, typing `input`; sim_flags go to
// robot_sim itself.
SimRun run_under_sim(const std::string &program, const std::string &input,
                     const nlohmann::json &world = test_world(), ProcessOptions options = {},
                     const std::vector<std::string> &args = {},
                     const std::vector<std::string> &sim_flags = {});

// The frame hex of a record, written from the wire layout.
std::string frame_hex(int cmd, int val1, int val2);

extern const std::string run_state_query; // 80 02 40 00 00 00 00
extern const std::string stop_frame;      // straight, 0, 0
extern const std::string back_off_frame;  // straight, 20, -30
extern const std::string forward_frame;   // straight, 20, 100

} // namespace test

#endif
