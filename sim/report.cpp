#include "sim/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

namespace sim {

namespace {

using nlohmann::json;

// The alignment's own test of square: its last readings, whole centimetres,
// within this of each other.
constexpr int square_band_cm = 1;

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
    int apart = std::abs(left - right);
    bool square = apart <= square_band_cm;
    return std::string(square ? "squared up" : "NOT squared up") +
           " to the wall before the last run: " + readings + ", " + std::to_string(apart) +
           " cm apart (the alignment's test: within " + std::to_string(square_band_cm) +
           " cm of each other)";
}

struct View {
    double min_x, max_y, scale;
    cv::Point map(double x, double y) const {
        return {static_cast<int>(std::lround((x - min_x) * scale)),
                static_cast<int>(std::lround((max_y - y) * scale))};
    }
};

void draw_robot(cv::Mat &image, const View &view, const Pose &pose, const cv::Scalar &colour) {
    Vec ahead = World::forward(pose.heading_deg);
    Vec left = World::left_of(pose.heading_deg);
    double front = robot_shape::camera_ahead_cm;
    double back = front - robot_shape::length_cm;
    double half = robot_shape::half_width_cm;
    std::vector<cv::Point> outline;
    for (auto [along, side] :
         {std::pair{front, half}, {front, -half}, {back, -half}, {back, half}}) {
        outline.push_back(view.map(pose.x_cm + along * ahead.x + side * left.x,
                                   pose.y_cm + along * ahead.y + side * left.y));
    }
    cv::polylines(image, outline, true, colour, 1, cv::LINE_AA);
}

void draw_beam(cv::Mat &image, const View &view, const Pose &pose, Side side) {
    double length = beam_distance(pose, side);
    if (length < 0) {
        return;
    }
    Vec from = World::ranger_position(pose, side);
    Vec ahead = World::forward(pose.heading_deg);
    cv::line(image, view.map(from.x, from.y),
             view.map(from.x + length * ahead.x, from.y + length * ahead.y),
             side == Side::left ? cv::Scalar(200, 120, 0) : cv::Scalar(0, 140, 220), 1,
             cv::LINE_AA);
}

} // namespace

double beam_distance(const Pose &pose, Side side) {
    Vec origin = World::ranger_position(pose, side);
    Vec ahead = World::forward(pose.heading_deg);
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
    Pose end = pose_at(events, 1e300);
    size_t frames = 0;
    size_t motions = 0;
    size_t errors = 0;
    for (const auto &event : events) {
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

bool draw_plot(const std::vector<json> &events, const WorldConfig &config,
               const std::string &path) {
    std::vector<Pose> path_poses;
    for (const auto &event : events) {
        if (event["ev"] == "pose") {
            path_poses.push_back(pose_of(event));
        }
    }
    if (path_poses.empty()) {
        path_poses.push_back({config.lateral_cm, config.distance_cm, config.heading_deg});
    }
    double min_x = 1e9, max_x = -1e9, max_y = 0;
    for (const auto &pose : path_poses) {
        min_x = std::min(min_x, pose.x_cm);
        max_x = std::max(max_x, pose.x_cm);
        max_y = std::max(max_y, pose.y_cm);
    }
    const double margin = 45;
    min_x -= margin;
    max_x += margin;
    max_y += margin;
    const double min_y = -15;
    const int width = 900;
    View view{min_x, max_y, width / (max_x - min_x)};
    int height = static_cast<int>((max_y - min_y) * view.scale) + 40;
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(255, 255, 255));

    cv::rectangle(image, view.map(min_x, 0), view.map(max_x, min_y), cv::Scalar(170, 170, 170),
                  cv::FILLED);
    for (const auto &printed : wall_digits(config)) {
        double x = printed.left_cm;
        cv::line(image, view.map(x, 0), view.map(x + config.digit_width_cm, 0), cv::Scalar(0, 0, 0),
                 4);
        cv::putText(image, std::string(1, printed.digit), view.map(x + 2, -12),
                    cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
    }

    for (const auto &event : events) {
        if (event["ev"] == "ranging" && event.value("side", "") == "left") {
            Pose pose = pose_at(events, event["t"].get<double>());
            draw_robot(image, view, pose, cv::Scalar(180, 180, 180));
            draw_beam(image, view, pose, Side::left);
            draw_beam(image, view, pose, Side::right);
        }
    }
    std::vector<cv::Point> trail;
    for (const auto &pose : path_poses) {
        trail.push_back(view.map(pose.x_cm, pose.y_cm));
    }
    cv::polylines(image, trail, false, cv::Scalar(0, 0, 200), 2, cv::LINE_AA);
    draw_robot(image, view, path_poses.front(), cv::Scalar(0, 160, 0));
    draw_robot(image, view, path_poses.back(), cv::Scalar(0, 0, 0));

    cv::putText(image, "wall", view.map(min_x + 3, -10), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(60, 60, 60), 1, cv::LINE_AA);
    cv::putText(image, "green: start  black: end  red: path  grey: at each measurement, with beams",
                cv::Point(10, height - 12), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(0, 0, 0), 1,
                cv::LINE_AA);
    try {
        return cv::imwrite(path, image);
    } catch (const cv::Exception &) {
        return false;
    }
}

} // namespace sim
