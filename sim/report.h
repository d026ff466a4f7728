#ifndef SIM_REPORT_H
#define SIM_REPORT_H

#include "sim/trace.h"
#include "sim/world.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sim {

// Distance from a ranger along its beam to the wall, for any pose; negative
// when the beam never meets the wall.
double beam_distance(const Pose &pose, Side side);

// The pose last traced at or before time t (the start pose before any).
Pose pose_at(const std::vector<nlohmann::json> &events, double t);

// Where the robot ended and what it was told: ranger distances, heading,
// frames and motion commands.
std::string summary(const std::vector<nlohmann::json> &events);

// The main program's story: squared up or not before the last straight run,
// judged as the alignment judges it (its last readings within 1 cm of each
// other), the true pose then, that run, and where the robot ended.
std::string run_report(const std::vector<nlohmann::json> &events);

} // namespace sim

#endif
