// alignment_map: runs the wall alignment on the simulated robot from a grid
// of starting poses and shows where it squares the robot up.
#include "robot/arduino.h"
#include "robot/direction.h"
#include "robot/uss.h"
#include "sim/command_line.h"
#include "sim/report.h"
#include "sim/session.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using nlohmann::json;

struct Start {
    int target_cm;
    int distance_cm;
    int heading_deg;
};

struct Outcome {
    bool squared = false;
    int measurements = 0;
    double distance_error_cm = 0;
    double heading_deg = 0;
    double left_minus_right_cm = 0;
};

// Runs in a child process: the robot library keeps one link per process.
Outcome align_once(const Start &start, const sim::WorldConfig &base) {
    sim::WorldConfig config = base;
    config.distance_cm = start.distance_cm;
    config.heading_deg = start.heading_deg;
    sim::Session session(config);
    session.start();
    for (const auto &[name, value] : session.environment()) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    Outcome outcome;
    if (arduino_open() == 0 && uss_open_l() == 0 && uss_open_r() == 0) {
        outcome.squared = direction_correct(start.target_cm) == 0;
        arduino_close();
    }
    session.settle(10);
    auto events = session.trace().events();
    session.stop();
    for (const auto &event : events) {
        outcome.measurements += event["ev"] == "ranging" && event.value("side", "") == "left";
    }
    sim::Pose end = sim::pose_at(events, 1e300);
    double left = sim::beam_distance(end, sim::Side::left);
    double right = sim::beam_distance(end, sim::Side::right);
    outcome.distance_error_cm = (left + right) / 2 - start.target_cm;
    outcome.heading_deg = end.heading_deg;
    outcome.left_minus_right_cm = left - right;
    return outcome;
}

std::vector<Outcome> run_all(const std::vector<Start> &starts, const sim::WorldConfig &base,
                             int parallel) {
    std::vector<Outcome> outcomes(starts.size());
    std::map<pid_t, std::pair<size_t, int>> running;
    size_t next = 0;
    auto collect = [&] {
        int status = 0;
        pid_t pid = wait(&status);
        auto found = running.find(pid);
        if (found == running.end()) {
            return;
        }
        auto [index, fd] = found->second;
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        running.erase(found);
        if (text.empty()) {
            return;
        }
        json result = json::parse(text);
        outcomes[index] = {result["squared"], result["measurements"], result["error"],
                           result["heading"], result["lr"]};
    };
    while (next < starts.size() || !running.empty()) {
        if (next < starts.size() && static_cast<int>(running.size()) < parallel) {
            int fds[2];
            if (pipe(fds) != 0) {
                throw std::runtime_error("pipe failed");
            }
            std::fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                Outcome o = align_once(starts[next], base);
                std::string line = json{{"squared", o.squared},
                                        {"measurements", o.measurements},
                                        {"error", o.distance_error_cm},
                                        {"heading", o.heading_deg},
                                        {"lr", o.left_minus_right_cm}}
                                       .dump();
                if (write(fds[1], line.data(), line.size()) < 0) {
                    _exit(1);
                }
                _exit(0);
            }
            close(fds[1]);
            running[pid] = {next++, fds[0]};
        } else {
            collect();
        }
    }
    return outcomes;
}

cv::Scalar cell_colour(const Outcome &o) {
    if (!o.squared) {
        return {60, 60, 220};
    }
    // Greener for fewer measurements.
    double share = std::min(1.0, o.measurements / 16.0);
    return {80, 255 - 150 * share, 80 + 120 * share};
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Runs the wall alignment on the simulated robot over a grid of starting poses.",
                 "alignment_map"};
    std::string png;
    std::vector<int> targets{40, 60, 100};
    int parallel = 8;
    app.add_option("--png", png, "draw the heat map here")->check(sim::OutputFile);
    app.add_option("--targets", targets, "target distances (cm)");
    app.add_option("--parallel", parallel, "alignments run at once")->check(CLI::Range(1, 64));
    if (int status = sim::parse_command_line(app, argc, argv); status >= 0) {
        return status;
    }

    sim::WorldConfig base;
    base.straight_cm_per_s = 200;
    base.rotate_deg_per_s = 360;
    const std::vector<int> distances{30, 50, 70, 90, 110, 130, 150};
    const std::vector<int> headings{-25, -15, -5, 0, 5, 15, 25};
    std::vector<Start> starts;
    for (int target : targets) {
        for (int distance : distances) {
            for (int heading : headings) {
                starts.push_back({target, distance, heading});
            }
        }
    }
    std::vector<Outcome> outcomes = run_all(starts, base, parallel);

    const int cell = 64, label = 70, gap = 30;
    int panel_width = label + cell * static_cast<int>(headings.size());
    int panel_height = gap + cell * static_cast<int>(distances.size());
    cv::Mat image(panel_height * static_cast<int>(targets.size()) + 40, panel_width + 20, CV_8UC3,
                  cv::Scalar(255, 255, 255));

    std::printf("cells: measurements used and final distance error (cm), or FAIL; "
                "columns: start heading (deg); rows: start distance (cm)\n");
    size_t index = 0;
    int squared = 0;
    for (size_t t = 0; t < targets.size(); ++t) {
        std::printf("\ntarget %d cm\n   dist |", targets[t]);
        for (int heading : headings) {
            std::printf(" %8d", heading);
        }
        std::printf("\n");
        int top = static_cast<int>(t) * panel_height;
        cv::putText(image, "target " + std::to_string(targets[t]) + " cm", {5, top + 20},
                    cv::FONT_HERSHEY_SIMPLEX, 0.55, {0, 0, 0}, 1, cv::LINE_AA);
        for (size_t d = 0; d < distances.size(); ++d) {
            std::printf("  %5d |", distances[d]);
            int y = top + gap + static_cast<int>(d) * cell;
            cv::putText(image, std::to_string(distances[d]) + " cm", {5, y + cell / 2},
                        cv::FONT_HERSHEY_SIMPLEX, 0.45, {0, 0, 0}, 1, cv::LINE_AA);
            for (size_t h = 0; h < headings.size(); ++h) {
                const Outcome &o = outcomes[index++];
                squared += o.squared;
                char text[32];
                if (o.squared) {
                    std::snprintf(text, sizeof text, "%2d %+4.1f", o.measurements,
                                  o.distance_error_cm);
                } else {
                    std::snprintf(text, sizeof text, "FAIL");
                }
                std::printf(" %8s", text);
                int x = label + static_cast<int>(h) * cell;
                cv::rectangle(image, {x, y}, {x + cell - 2, y + cell - 2}, cell_colour(o),
                              cv::FILLED);
                cv::putText(image, o.squared ? std::to_string(o.measurements) : "x",
                            {x + 20, y + cell / 2 + 6}, cv::FONT_HERSHEY_SIMPLEX, 0.55, {0, 0, 0},
                            1, cv::LINE_AA);
                if (d == 0) {
                    cv::putText(image, std::to_string(headings[h]) + "deg", {x + 8, top + gap - 4},
                                cv::FONT_HERSHEY_SIMPLEX, 0.4, {0, 0, 0}, 1, cv::LINE_AA);
                }
            }
            std::printf("\n");
        }
    }
    std::printf("\nsquared up from %d of %zu starts\n", squared, starts.size());
    cv::putText(image, "number: measurements used; x: failed to correct", {5, image.rows - 12},
                cv::FONT_HERSHEY_SIMPLEX, 0.45, {0, 0, 0}, 1, cv::LINE_AA);
    if (!png.empty()) {
        if (!cv::imwrite(png, image)) {
            std::cerr << "alignment_map: cannot write " << png << "\n";
            return 1;
        }
        std::printf("heat map: %s\n", png.c_str());
    }
    return 0;
}
