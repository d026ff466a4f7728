/*
 * Turns a finished trace into the text shown when a simulation ends. Everything is rebuilt from
 * the events alone: true poses from "pose" events, ranger readings from "ranging" events, commands
 * from "motion" events. beam_distance() then converts a pose into the exact distance along each
 * ranger's beam, so the report can set what the rangers said beside where the robot really stood.
 * The searches by time stop at the first event later than the time asked for, so they need the
 * events in time order.
 */
#include "sim/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace sim {

namespace {

using nlohmann::json;

// The alignment's own test of square: its last readings, whole centimetres,
// within this of each other.
constexpr int square_band_cm = 1;

// The pattern must consume exactly one double. Text beyond 63 characters is cut off rather than
// written past the buffer.
std::string format(const char *pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

Pose pose_of(const json &event) {
    return {event.value("x", 0.0), event.value("y", 0.0), event.value("heading", 0.0)};
}

std::string describe_pose(const Pose &pose) {
    double left = beam_distance(pose, Side::left);
    double right = beam_distance(pose, Side::right);
    std::ostringstream out;
    out << "left ranger " << (left < 0 ? std::string("no wall") : format("%.1f cm", left))
        << ", right ranger " << (right < 0 ? std::string("no wall") : format("%.1f cm", right))
        << ", heading off square " << format("%.1f deg", pose.heading_deg);
    return out.str();
}

std::string describe_reading(int reading) {
    return reading < 0 ? std::string("no reading") : std::to_string(reading) + " cm";
}

// The verdict on the last readings the rangers gave before time t, as the
// alignment itself judges them.
std::string square_verdict(const std::vector<json> &events, double t) {
    // -1 means no reading, so a side that has not ranged by time t is judged like one whose last
    // ranging gave nothing.
    int left = -1, right = -1;
    bool any = false;
    for (const auto &event : events) {
        if (event["t"].get<double>() > t) {
            break;
        }
        if (event["ev"] == "ranging") {
            any = true;
            (event.value("side", "") == "left" ? left : right) = event.value("reading", -1);
        }
    }
    if (!any) {
        return "no ranger reading before the last run, so no verdict on square";
    }
    std::string readings =
        "last readings left " + describe_reading(left) + ", right " + describe_reading(right);
    if (left < 0 || right < 0) {
        return "NOT squared up to the wall before the last run (" + readings + ")";
    }
    // Readings of 30 and 31 cm are 1 apart and count as square; 30 and 32 do not.
    int apart = std::abs(left - right);
    bool square = apart <= square_band_cm;
    return std::string(square ? "squared up" : "NOT squared up") +
           " to the wall before the last run: " + readings + ", " + std::to_string(apart) +
           " cm apart (the alignment's test: within " + std::to_string(square_band_cm) +
           " cm of each other)";
}

} // namespace

double beam_distance(const Pose &pose, Side side) {
    Vec origin = World::ranger_position(pose, side);
    Vec ahead = World::forward(pose.heading_deg);
    // The wall is the line y = 0 and the beam must head towards smaller y to meet it. At a heading
    // of 60 degrees ahead.y is -0.5, so a ranger at y = 50 measures 100 cm along its beam.
    if (ahead.y >= 0 || origin.y <= 0) {
        return -1;
    }
    return origin.y / -ahead.y;
}

Pose pose_at(const std::vector<json> &events, double t) {
    Pose pose;
    for (const auto &event : events) {
        if (event["t"].get<double>() > t) {
            break;
        }
        if (event["ev"] == "pose") {
            pose = pose_of(event);
        }
    }
    return pose;
}

std::string summary(const std::vector<json> &events) {
    // 1e300 lies after any event time, so this yields the last pose in the trace.
    Pose end = pose_at(events, 1e300);
    size_t frames = 0;
    size_t motions = 0;
    size_t errors = 0;
    for (const auto &event : events) {
        // Each comparison adds 0 or 1. A stop has no "motion" event of its own; it shows up only
        // as a run that ended with reason "stopped", so a stop sent to a standing robot is not
        // counted.
        frames += event["ev"] == "frame_in";
        motions += event["ev"] == "motion" ||
                   (event["ev"] == "motion_end" && event["reason"] == "stopped");
        errors += event["ev"] == "error";
    }
    std::ostringstream out;
    out << "robot_sim: final pose: " << describe_pose(end) << "\n"
        << "robot_sim: frames received " << frames << ", motion commands " << motions;
    if (errors > 0) {
        out << ", device errors " << errors << " (see the trace)";
    }
    out << "\n";
    return out.str();
}

std::string run_report(const std::vector<json> &events) {
    // Points into events, which must stay unchanged while it is used.
    const json *last = nullptr;
    for (const auto &event : events) {
        if (event["ev"] == "motion" && event["kind"] == "straight") {
            last = &event;
        }
    }
    std::ostringstream out;
    if (last == nullptr) {
        out << "the robot made no straight run\n";
        return out.str();
    }
    // A run's "motion" event is traced as the run begins, so the pose found at its time is the one
    // the run set out from, as last traced.
    Pose before = pose_at(events, (*last)["t"].get<double>());
    Pose end = pose_at(events, 1e300);
    int amount = (*last)["amount"].get<int>();
    out << square_verdict(events, (*last)["t"].get<double>()) << "\n"
        << "true pose then: " << describe_pose(before) << "\n";
    if (amount < 0) {
        out << "retreat of " << -amount << " cm";
    } else {
        out << "last straight run " << amount << " cm towards the wall";
    }
    out << "; final: " << describe_pose(end) << "\n";
    return out.str();
}

} // namespace sim
