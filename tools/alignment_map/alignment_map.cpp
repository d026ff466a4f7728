// alignment_map: runs the wall alignment on the simulated robot from a grid
// of starting poses and shows where it squares the robot up.
#include "robot/arduino.h"
#include "robot/direction.h"
#include "robot/uss.h"
#include "sim/command_line.h"
#include "sim/report.h"
#include "sim/session.h"
#include "sim/world_config.h"

#include <algorithm>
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

// One cell of the grid; a heading of 0 faces the wall squarely.
struct Start {
    int target_cm;
    int distance_cm;
    int heading_deg;
};

// The defaults double as the result of a child that reported nothing: not squared, with no
// measurements.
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
    // The variables must be set before arduino_open below. They change only this child's
    // environment, so parallel alignments do not disturb each other.
    for (const auto &[name, value] : session.environment()) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Keeps anything printed during the alignment out of the parent's table. The result is
    // unaffected, as it travels through the pipe and not through stdout.
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    Outcome outcome;
    // Any failed open skips the alignment and leaves squared false; the pose is still evaluated
    // afterwards.
    if (arduino_open() == 0 && uss_open_l() == 0 && uss_open_r() == 0) {
        outcome.squared = direction_correct(start.target_cm) == 0;
        arduino_close();
    }
    session.settle(10);
    auto events = session.trace().events();
    session.stop();
    for (const auto &event : events) {
        // Adds 1 for each left ranging and 0 for any other event, so right rangings do not raise
        // the count. The default in value() covers ranging events that carry no side.
        outcome.measurements += event["ev"] == "ranging" && event.value("side", "") == "left";
    }
    // A time later than any event, which gives the final pose.
    sim::Pose end = sim::pose_at(events, 1e300);
    // The true distance of the ranger line's middle from the wall.
    sim::Vec left = sim::World::ranger_position(end, sim::Side::left);
    sim::Vec right = sim::World::ranger_position(end, sim::Side::right);
    // Averaging both rangers cancels the tilt: left at 41 cm and right at 39 cm with a target of
    // 40 give an error of 0, which is why the heading is reported separately.
    outcome.distance_error_cm = (left.y + right.y) / 2 - start.target_cm;
    outcome.heading_deg = end.heading_deg;
    outcome.left_minus_right_cm =
        sim::beam_distance(end, sim::Side::left) - sim::beam_distance(end, sim::Side::right);
    return outcome;
}

// Keeps up to `parallel` forked children at work, each aligning one start and sending its outcome
// back as JSON through its own pipe. Children finish in any order, but each outcome is stored at
// the index of its start, so the result lines up with `starts`.
std::vector<Outcome> run_all(const std::vector<Start> &starts, const sim::WorldConfig &base,
                             int parallel) {
    std::vector<Outcome> outcomes(starts.size());
    std::map<pid_t, std::pair<size_t, int>> running;
    size_t next = 0;
    // Waits for a child to exit and only then reads its pipe. That works because the JSON line is
    // short enough to fit in the pipe's buffer; a child writing more than the buffer holds would
    // block in write while the parent blocks in wait.
    auto collect = [&] {
        int status = 0;
        pid_t pid = wait(&status);
        auto found = running.find(pid);
        // Covers a failed wait, which returns -1, as well as a process that is not in the map.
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
        // The child ended without reporting, so its outcome keeps the failed defaults.
        if (text.empty()) {
            return;
        }
        json result = json::parse(text);
        // Filled by position: the order here must follow the member order of Outcome.
        outcomes[index] = {result["squared"], result["measurements"], result["error"],
                           result["heading"], result["lr"]};
    };
    // Starts children while there is room and starts are left; otherwise collects one. The loop
    // ends when both the queue and the running set are empty.
    while (next < starts.size() || !running.empty()) {
        if (next < starts.size() && static_cast<int>(running.size()) < parallel) {
            int fds[2];
            if (pipe(fds) != 0) {
                throw std::runtime_error("pipe failed");
            }
            // Text still buffered at the fork would be copied into the child and could be printed
            // twice.
            std::fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                // The child works on its own copy of `next`, taken before the parent advances it
                // below.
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
                // _exit skips the exit handlers and stdio flushing that belong to the parent's
                // copied state.
                _exit(0);
            }
            // The parent has to give up its write end, or the read loop in collect would never see
            // end of file. Closing it before the next fork also keeps later children from
            // inheriting it.
            close(fds[1]);
            running[pid] = {next++, fds[0]};
        } else {
            collect();
        }
    }
    return outcomes;
}

// Blue below zero, red above, white at zero, full at +-range; clamped.
cv::Scalar diverging(double value, double range) {
    // At most three quarters of the full colour, so the value stays legible.
    double share = 0.75 * std::clamp(value / range, -1.0, 1.0);
    // The channels are in OpenCV's blue, green, red order. For value 5 and range 5 the share is
    // 0.75, so white moves three quarters of the way to `above`, giving about (101, 116, 225); -50
    // gives the same colour as -5.
    const cv::Vec3d white(255, 255, 255), below(205, 120, 40), above(50, 70, 215);
    cv::Vec3d colour = white + (share < 0 ? below - white : above - white) * std::abs(share);
    return {colour[0], colour[1], colour[2]};
}

const cv::Scalar failed_colour(150, 150, 150);
const cv::Scalar ink(30, 30, 30);

void text(cv::Mat &image, const std::string &s, cv::Point at, double scale, int weight = 1) {
    cv::putText(image, s, at, cv::FONT_HERSHEY_SIMPLEX, scale, ink, weight, cv::LINE_AA);
}

// s centred on x.
void centred(cv::Mat &image, const std::string &s, int x, int y, double scale) {
    // getTextSize needs somewhere to put the baseline, but only the width is used here: y is the
    // line the text stands on, not its centre.
    int baseline = 0;
    cv::Size size = cv::getTextSize(s, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline);
    text(image, s, {x - size.width / 2, y}, scale);
}

// Pixel sizes of the picture, with two panels side by side per target and targets stacked. Seven
// headings make a panel 64 + 7 * 62 = 498 wide and the image 16 + 2 * 498 + 36 + 16 = 1064; seven
// distances and three targets make it 44 + 3 * 380 + 110 = 1294 high.
struct Layout {
    static constexpr int cell_w = 62, cell_h = 40, label = 64, gap = 36, title = 64;
    static constexpr int header = 44, legend = 110, margin = 16;
    int columns, rows, targets;
    int panel_w() const { return label + cell_w * columns; }
    int panel_h() const { return title + cell_h * rows + gap; }
    int width() const { return margin + 2 * panel_w() + gap + margin; }
    int height() const { return header + targets * panel_h() + legend; }
};

// A colour bar from -range to +range with its ends and middle marked.
void colour_bar(cv::Mat &image, cv::Point at, int width, double range, const std::string &unit,
                const std::string &caption) {
    text(image, caption, {at.x, at.y - 8}, 0.45);
    for (int i = 0; i < width; ++i) {
        // Maps the first column to -range and the last to +range, so width must be at least 2.
        double value = (2.0 * i / (width - 1) - 1) * range;
        cv::line(image, {at.x + i, at.y}, {at.x + i, at.y + 16}, diverging(value, range));
    }
    cv::rectangle(image, {at.x, at.y}, {at.x + width - 1, at.y + 16}, ink);
    char end[32];
    std::snprintf(end, sizeof end, "%+g %s", -range, unit.c_str());
    centred(image, end, at.x, at.y + 32, 0.4);
    centred(image, "0", at.x + width / 2, at.y + 32, 0.4);
    std::snprintf(end, sizeof end, "%+g %s", range, unit.c_str());
    centred(image, end, at.x + width - 1, at.y + 32, 0.4);
}

// Two colour maps per target: the final distance error and the final
// heading, each cell with its value and the measurements used.
cv::Mat draw(const std::vector<int> &targets, const std::vector<int> &distances,
             const std::vector<int> &headings, const std::vector<Outcome> &outcomes,
             const std::string &what) {
    const Layout layout{static_cast<int>(headings.size()), static_cast<int>(distances.size()),
                        static_cast<int>(targets.size())};
    // Errors beyond 5 cm or 5 degrees share the end colour; the number in the cell still tells
    // them apart.
    const double error_range = 5, heading_range = 5;
    cv::Mat image(layout.height(), layout.width(), CV_8UC3, cv::Scalar(255, 255, 255));
    text(image, "alignment from a grid of starts: " + what, {Layout::margin, 28}, 0.6, 2);
    // Position of the current target's first outcome. Outcomes are nested by target, then
    // distance, then heading, so with 7 by 7 starts the second target, second distance and third
    // heading sit at 49 + 7 + 2 = 58.
    size_t index = 0;
    for (size_t t = 0; t < targets.size(); ++t) {
        int top = Layout::header + static_cast<int>(t) * layout.panel_h();
        for (int panel = 0; panel < 2; ++panel) {
            int left = Layout::margin + panel * (layout.panel_w() + Layout::gap);
            int cells_x = left + Layout::label;
            std::string title = "target " + std::to_string(targets[t]) + " cm: " +
                                (panel == 0 ? "final distance error (cm)" : "final heading (deg)");
            text(image, title, {left, top + 18}, 0.5);
            text(image, "start", {left, top + Layout::title - 8}, 0.4);
            centred(image, "start heading (deg)", cells_x + Layout::cell_w * layout.columns / 2,
                    top + 38, 0.4);
            for (size_t h = 0; h < headings.size(); ++h) {
                centred(image, std::to_string(headings[h]),
                        cells_x + static_cast<int>(h) * Layout::cell_w + Layout::cell_w / 2,
                        top + Layout::title - 8, 0.45);
            }
            for (size_t d = 0; d < distances.size(); ++d) {
                int y = top + Layout::title + static_cast<int>(d) * Layout::cell_h;
                text(image, std::to_string(distances[d]) + " cm",
                     {left, y + Layout::cell_h / 2 + 5}, 0.45);
                for (size_t h = 0; h < headings.size(); ++h) {
                    const Outcome &o = outcomes[index + d * headings.size() + h];
                    double value = panel == 0 ? o.distance_error_cm : o.heading_deg;
                    double range = panel == 0 ? error_range : heading_range;
                    int x = cells_x + static_cast<int>(h) * Layout::cell_w;
                    // Two pixels less than the cell pitch leave white lines between the cells.
                    cv::Rect box(x, y, Layout::cell_w - 2, Layout::cell_h - 2);
                    cv::rectangle(image, box, o.squared ? diverging(value, range) : failed_colour,
                                  cv::FILLED);
                    char shown[32];
                    if (o.squared) {
                        std::snprintf(shown, sizeof shown, "%+.1f", value);
                    } else {
                        std::snprintf(shown, sizeof shown, "failed");
                    }
                    centred(image, shown, x + Layout::cell_w / 2, y + 18, 0.5);
                    centred(image, std::to_string(o.measurements) + " meas.",
                            x + Layout::cell_w / 2, y + 33, 0.33);
                }
            }
        }
        index += distances.size() * headings.size();
    }
    int y = layout.height() - Layout::legend + 36;
    colour_bar(image, {Layout::margin + 20, y}, 220, error_range, "cm",
               "distance error: true distance minus target");
    colour_bar(image, {Layout::margin + 20 + layout.panel_w() + Layout::gap, y}, 220, heading_range,
               "deg", "heading off square at the end");
    // Sits between the two colour bars: with seven headings the first ends at x = 255 and the
    // second begins at 570.
    cv::Point swatch(Layout::margin + 300, y);
    cv::rectangle(image, cv::Rect(swatch.x, swatch.y, 18, 16), failed_colour, cv::FILLED);
    text(image, "failed to correct", {swatch.x + 24, swatch.y + 13}, 0.42);
    text(image, "rows: start distance (cm); columns: start heading (deg); meas.: measurements used",
         {Layout::margin, layout.height() - 14}, 0.45);
    return image;
}

} // namespace

// Runs the whole grid first, then prints the table and, if asked, draws the same outcomes as a
// picture.
int main(int argc, char **argv) {
    CLI::App app{"Runs the wall alignment on the simulated robot over a grid of starting poses.",
                 "alignment_map"};
    std::string png;
    std::string world_path;
    std::string beam;
    std::vector<int> targets{40, 60, 100};
    int parallel = 8;
    app.add_option("--png", png, "draw the colour map here")->check(sim::OutputFile);
    app.add_option("--world", world_path, "world file for the robot (built-in otherwise)")
        ->check(CLI::ExistingFile);
    app.add_option("--beam", beam, "the rangers' beam: cone or ray (the world's otherwise)")
        ->check(CLI::IsMember({"cone", "ray"}));
    app.add_option("--targets", targets, "target distances (cm)");
    app.add_option("--parallel", parallel, "alignments run at once")->check(CLI::Range(1, 64));
    // A status of 0 or more is an exit code to leave with; a negative one means carry on. Loading
    // the world follows the same convention.
    if (int status = sim::parse_command_line(app, argc, argv); status >= 0) {
        return status;
    }

    sim::WorldConfig base;
    if (int status = sim::load_world_option(app, world_path, base); status >= 0) {
        return status;
    }
    // Applied after the world is loaded so that the option wins over the file; the wheel speeds
    // below replace the loaded ones likewise.
    if (!beam.empty()) {
        base.ranger_beam = beam;
    }
    // Faster wheels only shorten the map's wall-clock time.
    base.straight_cm_per_s = 200;
    base.rotate_deg_per_s = 360;
    const std::vector<int> distances{30, 50, 70, 90, 110, 130, 150};
    const std::vector<int> headings{-25, -15, -5, 0, 5, 15, 25};
    std::vector<Start> starts;
    // This nesting fixes the order of the outcomes. The table and draw both rely on it, so a
    // change here has to be made in all three places.
    for (int target : targets) {
        for (int distance : distances) {
            for (int heading : headings) {
                starts.push_back({target, distance, heading});
            }
        }
    }
    std::vector<Outcome> outcomes = run_all(starts, base, parallel);

    char what[160];
    // The std::string behind c_str() is a temporary that lives until the end of this full
    // expression, long enough for snprintf to copy it. Scale errors are printed in percent with a
    // sign: 0.03 becomes +3%.
    std::snprintf(what, sizeof what, "%s beam%s, wheels %+g%% / %+g%%, slip %g%%",
                  base.ranger_beam.c_str(),
                  base.ranger_beam == "cone"
                      ? (" " + std::to_string(std::lround(base.half_angle_deg)) + " deg").c_str()
                      : "",
                  100 * base.straight_scale_error, 100 * base.rotate_scale_error, 100 * base.slip);
    std::printf("alignment map: %s\n"
                "cells: measurements used, final distance error (cm) / final heading (deg), "
                "or FAIL;\ncolumns: start heading (deg); rows: start distance (cm)\n",
                what);
    size_t index = 0;
    int squared = 0;
    for (int target : targets) {
        std::printf("\ntarget %d cm\n   dist |", target);
        for (int heading : headings) {
            std::printf(" %12d", heading);
        }
        std::printf("\n");
        for (int distance : distances) {
            std::printf("  %5d |", distance);
            for (size_t h = 0; h < headings.size(); ++h) {
                const Outcome &o = outcomes[index++];
                squared += o.squared;
                char cell[48];
                if (o.squared) {
                    // A typical cell such as " 3 +0.4/-1.2" is 12 characters long, the column
                    // width used for headings and cells.
                    std::snprintf(cell, sizeof cell, "%2d %+.1f/%+.1f", o.measurements,
                                  o.distance_error_cm, o.heading_deg);
                } else {
                    std::snprintf(cell, sizeof cell, "FAIL");
                }
                std::printf(" %12s", cell);
            }
            std::printf("\n");
        }
    }
    // Failed alignments are a result and not an error: the exit status stays 0 however few starts
    // are squared up.
    std::printf("\nsquared up from %d of %zu starts\n", squared, starts.size());
    if (!png.empty()) {
        // The table is already printed by now, so a picture that cannot be written costs only the
        // picture and the exit status.
        if (!cv::imwrite(png, draw(targets, distances, headings, outcomes, what))) {
            std::cerr << "alignment_map: cannot write " << png << "\n";
            return 1;
        }
        std::printf("colour map: %s\n", png.c_str());
    }
    return 0;
}
