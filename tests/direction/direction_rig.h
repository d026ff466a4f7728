#ifndef TESTS_DIRECTION_DIRECTION_RIG_H
#define TESTS_DIRECTION_DIRECTION_RIG_H

#include "tests/programs/sim_program.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace test {

using ReadingScript = std::vector<std::pair<int, int>>;

// Words of a run's story, in the order the robot side saw them.
constexpr char measure[] = "measure";   // the left ranging that opens a measurement
constexpr char query[] = "query";       // a run-state query
constexpr char withheld[] = "withheld"; // the board left that query unanswered

std::string straight(int amount); // the frame of straight 20, amount
std::string rotate(int amount);   // the frame of rotate 10, amount

// A measurement's line: "count[ 3] : " and the rest.
std::string at_count(int count, const std::string &rest);

// The robot squarely 150 cm from the wall, so no motion comes near it, with
// rangings read from `script` and the given board section (by default every
// motion reported stopped at the first query).
nlohmann::json scripted_world(const ReadingScript &script,
                              const nlohmann::json &board = {{"busy_polls", 0}});

struct AlignmentRun {
    SimRun sim;
    std::vector<std::string> story; // measure, motion frames, query, withheld
    std::vector<std::string> lines; // the alignment's own lines and "result = N"
    bool opened_and_closed = false; // the probe's open lines first, "Arduino closed" last
    std::string device_errors;      // what the strict devices complained of, a line each
};

// Runs direction_correct(target) under robot_sim in `world`.
AlignmentRun run_alignment(int target, const nlohmann::json &world, ProcessOptions options = {});

// Success when the probe ran to its end with its open and close lines and
// the devices saw nothing wrong.
::testing::AssertionResult ran_cleanly(const AlignmentRun &run);

} // namespace test

#endif
