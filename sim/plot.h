#ifndef SIM_PLOT_H
#define SIM_PLOT_H

#include "sim/world.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One measurement: a left ranging and the right one after it, numbered from
// 1 in the order they were made, with the pose they were made from. A
// reading is whole centimetres, -1 for a ranging without echo, empty when
// that ranger was not read in this measurement.
struct PlotMeasurement {
    int number = 0;
    Pose pose;
    std::optional<int> left, right;
};

// A stretch of the path: away from the wall (a straight run of negative
// amount: a retreat) or not (towards it, or turning).
struct PlotLeg {
    bool away = false;
    std::vector<Pose> poses;
};

struct PlotStory {
    Pose start, end;
    std::vector<PlotLeg> legs;
    std::vector<PlotMeasurement> measurements;
};

// What the plot shows, read from the trace: the path in legs that alternate
// between towards and away, each leg starting where the one before ended,
// and every measurement.
PlotStory plot_story(const std::vector<nlohmann::json> &events, const WorldConfig &config);

// Top view of the run with a scale in cm and a legend for every mark: the
// wall and its digits, the path towards the wall and away from it, the
// robot at its start, its end and each numbered measurement, every echo and
// every ranging that heard none. False when the file cannot be written.
bool draw_plot(const std::vector<nlohmann::json> &events, const WorldConfig &config,
               const std::string &path);

} // namespace sim

#endif
