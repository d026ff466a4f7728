/*
 * Turns the traced events of a run into a picture in two stages: the events are first reduced to a
 * story in centimetres, then that story is drawn. The drawing stage takes its extent from the
 * story's poses and the wall's digits, builds one View from it and sends world positions through
 * that View, so that all marks share one scale. Marks are painted straight onto a single image and
 * later ones cover earlier ones, which makes the order of the drawing steps part of the result.
 */
#include "sim/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace sim {

namespace {

using nlohmann::json;

// Blue-green-red.
const cv::Scalar kPaper(255, 255, 255);
const cv::Scalar kWall(200, 200, 200);
const cv::Scalar kGrid(232, 232, 232);
const cv::Scalar kAxis(100, 100, 100);
const cv::Scalar kInk(0, 0, 0);
const cv::Scalar kTowards(0, 0, 210);
const cv::Scalar kAway(210, 100, 0);
const cv::Scalar kLeftEcho(150, 150, 0);
const cv::Scalar kRightEcho(0, 140, 240);
const cv::Scalar kNoEcho(200, 0, 200);
const cv::Scalar kStart(0, 150, 0);
const cv::Scalar kEnd(0, 0, 0);
const cv::Scalar kMeasured(160, 160, 160);

const int kFont = cv::FONT_HERSHEY_SIMPLEX;
const double kTextScale = 0.45;

// Room around the poses for the robot's outline (18 cm ahead of the pose
// point, 12 behind it) and the measurement numbers.
const double kMarginCm = 40;
// Depth of the strip drawn for the wall below y = 0; the digits are written halfway down it.
const double kWallBandCm = 12;
const int kPlotMaxWidth = 840;
const int kPlotMaxHeight = 900;
// Borders around the plot area. Distance labels end 6 px left of the plot, so kLeftPx limits their
// width; kAxisPx has to hold the numbers 18 px and the caption 38 px below the plot before the
// legend begins.
const int kLeftPx = 60;
const int kTopPx = 44;
const int kRightPx = 24;
const int kAxisPx = 50;
const int kLegendRowPx = 24;

// A field missing from the event counts as 0 instead of failing.
Pose pose_of(const json &event) {
    return {event.value("x", 0.0), event.value("y", 0.0), event.value("heading", 0.0)};
}

// Maps centimetres to pixels, with scale in pixels per cm. World y grows away from the wall while
// image rows grow downwards, so y is subtracted from max_y and the wall, at y = 0, ends up at the
// bottom. With min_x = -100, max_y = 288 and scale = 3, the point (-90, 188) lands in column 60 +
// 30 = 90 and row 44 + 300 = 344.
struct View {
    double min_x, max_y, scale;
    cv::Point map(double x, double y) const {
        return {kLeftPx + static_cast<int>(std::lround((x - min_x) * scale)),
                kTopPx + static_cast<int>(std::lround((max_y - y) * scale))};
    }
};

void text(cv::Mat &image, const std::string &words, cv::Point at, const cv::Scalar &colour) {
    cv::putText(image, words, at, kFont, kTextScale, colour, 1, cv::LINE_AA);
}

// Has to use the font, scale and thickness of text(), because labels are aligned and boxed by this
// size. The height is the part above the baseline; what hangs below it is dropped.
cv::Size text_size(const std::string &words) {
    int baseline = 0;
    return cv::getTextSize(words, kFont, kTextScale, 1, &baseline);
}

// Offsets are taken from the pose point: `along` in the direction of the heading, `side` to its
// left, negative for the right. The rear edge lies one robot length behind the front edge.
void draw_robot(cv::Mat &image, const View &view, const Pose &pose, const cv::Scalar &colour,
                int thickness) {
    Vec ahead = World::forward(pose.heading_deg);
    Vec left = World::left_of(pose.heading_deg);
    double front = robot_shape::camera_ahead_cm;
    double back = front - robot_shape::length_cm;
    double half = robot_shape::half_width_cm;
    std::vector<cv::Point> outline;
    // The corners go round the outline in order; in another order the closed line would cross
    // itself.
    for (auto [along, side] :
         {std::pair{front, half}, {front, -half}, {back, -half}, {back, half}}) {
        outline.push_back(view.map(pose.x_cm + along * ahead.x + side * left.x,
                                   pose.y_cm + along * ahead.y + side * left.y));
    }
    cv::polylines(image, outline, true, colour, thickness, cv::LINE_AA);
}

// Draws dashes and gaps of 9 px each along the whole polyline. `along` runs on from one segment to
// the next, so the pattern does not restart at each pose, which would turn a path of short
// segments into a solid line. Fewer than two points draw nothing.
void draw_dashed(cv::Mat &image, const std::vector<cv::Point> &points, const cv::Scalar &colour,
                 int thickness) {
    const double dash = 9;
    double along = 0;
    for (size_t i = 1; i < points.size(); i++) {
        cv::Point2d from = points[i - 1], to = points[i];
        double length = cv::norm(to - from);
        double done = 0;
        // A segment of zero length skips this loop, so the divisions by length below never divide
        // by 0.
        while (done < length) {
            double phase = std::fmod(along, 2 * dash);
            // Advance to the end of the current dash or gap, or of the segment if that comes
            // first. A 12 px segment from phase 0 draws 9 px and leaves 3 px blank; the next
            // segment starts at phase 12 and leaves another 6 px blank before its first dash.
            double step = std::min(length - done, (phase < dash ? dash : 2 * dash) - phase);
            if (phase < dash) {
                cv::Point2d a = from + (to - from) * (done / length);
                cv::Point2d b = from + (to - from) * ((done + step) / length);
                cv::line(image, a, b, colour, thickness, cv::LINE_AA);
            }
            done += step;
            along += step;
        }
    }
}

void draw_cross(cv::Mat &image, cv::Point at, const cv::Scalar &colour) {
    const int r = 5;
    cv::line(image, at + cv::Point(-r, -r), at + cv::Point(r, r), colour, 2, cv::LINE_AA);
    cv::line(image, at + cv::Point(-r, r), at + cv::Point(r, -r), colour, 2, cv::LINE_AA);
}

// The echo as the ranger heard it: from the ranger to the wall, as long as
// the reading, square to the wall for a cone (its first echo) or along the
// axis for a ray.
void draw_echo(cv::Mat &image, const View &view, const WorldConfig &config, const Pose &pose,
               Side side, int reading) {
    Vec from = World::ranger_position(pose, side);
    // y falls towards the wall, so {0, -1} is square to it whatever the heading.
    Vec way = config.ranger_beam == "cone" ? Vec{0, -1} : World::forward(pose.heading_deg);
    Vec to{from.x + reading * way.x, from.y + reading * way.y};
    cv::line(image, view.map(from.x, from.y), view.map(to.x, to.y),
             side == Side::left ? kLeftEcho : kRightEcho, 1, cv::LINE_AA);
}

// The largest of the usual steps that still leaves 40 px between lines.
double grid_step(double scale) {
    // Steps are tried in rising order and the first wide enough is taken: at 3 px per cm, 5 and 10
    // give 15 and 30 px, 20 gives 60 px, so the grid gets 20 cm.
    for (double step : {5.0, 10.0, 20.0, 25.0, 50.0, 100.0, 200.0}) {
        if (step * scale >= 40) {
            return step;
        }
    }
    // Reached only below 0.2 px per cm, where even 200 cm is narrower than 40 px.
    return 500;
}

std::string centimetres(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// The pose at time t, between the traced poses around it: a ranging made
// while the robot drives falls between two of them.
Pose pose_between(const std::vector<std::pair<double, Pose>> &poses, double t) {
    // The binary search needs poses in order of time, and at least one of them, since an empty
    // list would make the first return read past the end. Times before the first pose or after the
    // last get that pose unchanged.
    auto after =
        std::upper_bound(poses.begin(), poses.end(), t,
                         [](double time, const auto &entry) { return time < entry.first; });
    if (after == poses.begin()) {
        return after->second;
    }
    if (after == poses.end()) {
        return poses.back().second;
    }
    const auto &[t0, p0] = *(after - 1);
    const auto &[t1, p1] = *after;
    // The share of the interval that has passed: between poses at t = 2 with y = 100 and t = 4
    // with y = 80, a ranging at 2.5 gives f = 0.25 and y = 95.
    double f = t1 > t0 ? (t - t0) / (t1 - t0) : 0;
    return {p0.x_cm + f * (p1.x_cm - p0.x_cm), p0.y_cm + f * (p1.y_cm - p0.y_cm),
            p0.heading_deg + f * (p1.heading_deg - p0.heading_deg)};
}

} // namespace

// Poses are gathered in a pass of their own first, because a ranging may need the pose traced
// after it. The second pass follows the events in order, keeping the direction of the latest
// motion.
PlotStory plot_story(const std::vector<json> &events, const WorldConfig &config) {
    PlotStory story;
    story.start = {config.lateral_cm, config.distance_cm, config.heading_deg};
    // Without a pose event both ends stay at the configured starting place.
    story.end = story.start;
    std::vector<std::pair<double, Pose>> poses;
    for (const auto &event : events) {
        if (event.value("ev", "") == "pose") {
            poses.emplace_back(event.value("t", 0.0), pose_of(event));
        }
    }
    bool posed = false;
    bool away = false;
    for (const auto &event : events) {
        const std::string ev = event.value("ev", "");
        if (ev == "motion") {
            // This only sets the direction for the poses that follow; a motion without poses opens
            // no leg. A turn of negative amount is not a retreat.
            away = event.value("kind", "") == "straight" && event.value("amount", 0) < 0;
        } else if (ev == "pose") {
            Pose pose = pose_of(event);
            if (!posed) {
                story.start = pose;
                posed = true;
            }
            story.end = pose;
            // Poses A and B on the way in and C on a retreat give the legs {A, B} and {B, C}:
            // repeating B keeps the drawn path unbroken.
            if (story.legs.empty() || story.legs.back().away != away) {
                PlotLeg leg{away, {}};
                if (!story.legs.empty()) {
                    leg.poses.push_back(story.legs.back().poses.back());
                }
                story.legs.push_back(leg);
            }
            story.legs.back().poses.push_back(pose);
        } else if (ev == "ranging") {
            bool left = event.value("side", "") == "left";
            int reading = event.value("reading", -1);
            // A left ranging opens a measurement; a right one joins the last unless that already
            // has its right reading. The sequence left, right, right therefore gives two
            // measurements, the second with a right reading only.
            if (left || story.measurements.empty() || story.measurements.back().right) {
                PlotMeasurement fresh;
                fresh.number = static_cast<int>(story.measurements.size()) + 1;
                fresh.pose = poses.empty() ? story.end : pose_between(poses, event.value("t", 0.0));
                story.measurements.push_back(fresh);
            }
            (left ? story.measurements.back().left : story.measurements.back().right) = reading;
        }
    }
    return story;
}

bool draw_plot(const std::vector<json> &events, const WorldConfig &config,
               const std::string &path) {
    PlotStory story = plot_story(events, config);

    // The start and end are included even if there are no legs, so the extent below is never taken
    // from an empty list.
    std::vector<Pose> all{story.start, story.end};
    for (const auto &leg : story.legs) {
        all.insert(all.end(), leg.poses.begin(), leg.poses.end());
    }
    double min_x = 1e9, max_x = -1e9, max_y = 0;
    for (const auto &pose : all) {
        min_x = std::min(min_x, pose.x_cm);
        max_x = std::max(max_x, pose.x_cm);
        max_y = std::max(max_y, pose.y_cm);
    }
    std::vector<PrintedDigit> digits = wall_digits(config);
    // Widen the view to hold every digit, even those the robot never came near.
    for (const auto &printed : digits) {
        min_x = std::min(min_x, printed.left_cm);
        max_x = std::max(max_x, printed.left_cm + config.digit_width_cm);
    }
    min_x -= kMarginCm;
    max_x += kMarginCm;
    max_y += kMarginCm;
    const double min_y = -kWallBandCm;
    // The smaller ratio wins, so that both width and height fit.
    double scale = std::min(kPlotMaxWidth / (max_x - min_x), kPlotMaxHeight / (max_y - min_y));
    // A tall run keeps the full width, for the legend: more wall either side.
    double spare = (kPlotMaxWidth / scale - (max_x - min_x)) / 2;
    // For an extent 140 cm wide and 300 cm high the height decides: 900 / 300 = 3 px per cm. The
    // width limit then covers 840 / 3 = 280 cm, so 70 cm are added on either side. If the width
    // decided, spare is 0.
    min_x -= spare;
    max_x += spare;
    View view{min_x, max_y, scale};
    cv::Point plot_tl = view.map(min_x, max_y);
    cv::Point plot_br = view.map(max_x, min_y);
    // Sets both the image height and where the legend wraps into its next column.
    const int legend_rows = 5;
    int width = plot_br.x + kRightPx;
    int height = plot_br.y + kAxisPx + legend_rows * kLegendRowPx + 12;
    cv::Mat image(height, width, CV_8UC3, kPaper);

    // The scale: a grid in cm, the distance from the wall up the left side,
    // the place along the wall under it.
    double step = grid_step(scale);
    for (double y = 0; y <= max_y; y += step) {
        cv::Point at = view.map(min_x, y);
        cv::line(image, at, {plot_br.x, at.y}, kGrid, 1);
        std::string label = centimetres(y);
        text(image, label, {kLeftPx - 6 - text_size(label).width, at.y + 5}, kAxis);
    }
    // Starts at the first multiple of the step inside the plot, so that 0 falls on a line: min_x =
    // -130 with step 20 gives -120.
    for (double x = std::ceil(min_x / step) * step; x <= max_x; x += step) {
        cv::Point at = view.map(x, 0);
        cv::line(image, {at.x, plot_tl.y}, at, kGrid, 1);
        std::string label = centimetres(x);
        text(image, label, {at.x - text_size(label).width / 2, plot_br.y + 18}, kAxis);
    }
    cv::rectangle(image, plot_tl, plot_br, kAxis, 1);
    text(image, "cm from the wall", {8, kTopPx - 8}, kAxis);
    text(image, "cm along the wall (0: the middle of the digits)", {kLeftPx, plot_br.y + 38},
         kAxis);

    // Painted after the grid and frame, so the strip covers them, and before the digits that lie
    // on it.
    cv::rectangle(image, view.map(min_x, 0), plot_br, kWall, cv::FILLED);
    for (const auto &printed : digits) {
        double x = printed.left_cm;
        cv::line(image, view.map(x, 0), view.map(x + config.digit_width_cm, 0), kInk, 4);
        text(image, std::string(1, printed.digit),
             view.map(x + config.digit_width_cm / 2, -kWallBandCm / 2) + cv::Point(-5, 6), kInk);
    }
    text(image, "wall", view.map(min_x, -kWallBandCm / 2) + cv::Point(6, 6), kAxis);

    // Measurements under the path: outline, echoes, rangings without echo.
    int silent = 0;
    for (const auto &measurement : story.measurements) {
        draw_robot(image, view, measurement.pose, kMeasured, 1);
        for (auto [side, reading] :
             {std::pair{Side::left, measurement.left}, std::pair{Side::right, measurement.right}}) {
            // No reading means that ranger was not read, which is neither an echo nor a silent
            // ranging.
            if (!reading) {
                continue;
            }
            if (*reading >= 0) {
                draw_echo(image, view, config, measurement.pose, side, *reading);
            }
        }
    }
    for (const auto &leg : story.legs) {
        std::vector<cv::Point> points;
        for (const auto &pose : leg.poses) {
            points.push_back(view.map(pose.x_cm, pose.y_cm));
        }
        if (leg.away) {
            draw_dashed(image, points, kAway, 2);
        } else {
            cv::polylines(image, points, false, kTowards, 2, cv::LINE_AA);
        }
    }
    draw_robot(image, view, story.start, kStart, 2);
    draw_robot(image, view, story.end, kEnd, 2);
    // A second pass, so that the crosses lie on top of paths and outlines. It also counts them for
    // the title, which has to be written later.
    for (const auto &measurement : story.measurements) {
        for (auto [side, reading] :
             {std::pair{Side::left, measurement.left}, std::pair{Side::right, measurement.right}}) {
            if (reading && *reading < 0) {
                Vec at = World::ranger_position(measurement.pose, side);
                draw_cross(image, view.map(at.x, at.y), kNoEcho);
                silent++;
            }
        }
    }

    // Each measurement's number beside the robot, moved up clear of the
    // numbers before it, with a line to the pose it was made from.
    std::vector<cv::Rect> placed;
    for (const auto &measurement : story.measurements) {
        std::string label = std::to_string(measurement.number);
        cv::Size size = text_size(label);
        cv::Point anchor = view.map(measurement.pose.x_cm, measurement.pose.y_cm);
        cv::Point corner =
            view.map(measurement.pose.x_cm + robot_shape::half_width_cm + 6, measurement.pose.y_cm);
        cv::Rect box(corner.x, corner.y - size.height / 2 - 3, size.width + 6, size.height + 6);
        // Each move puts the box 2 px above the one it hit, and may push it into one already
        // checked, so the scan repeats until nothing overlaps. It ends because every move goes
        // upwards. Two numbers at one pose with boxes 16 px high: the first at row 300, the second
        // at 300 - 16 - 2 = 282.
        for (bool clash = true; clash;) {
            clash = false;
            for (const auto &other : placed) {
                if ((box & other).area() > 0) {
                    box.y = other.y - box.height - 2;
                    clash = true;
                }
            }
        }
        placed.push_back(box);
        cv::circle(image, anchor, 2, kAxis, cv::FILLED);
        cv::line(image, anchor, {box.x, box.y + box.height / 2}, kMeasured, 1, cv::LINE_AA);
        // The fill hides the connecting line and whatever else lies under the number, so it comes
        // before the border and the text.
        cv::rectangle(image, box, kPaper, cv::FILLED);
        cv::rectangle(image, box, kMeasured, 1);
        text(image, label, {box.x + 3, box.y + box.height - 4}, kInk);
    }

    char title[160];
    std::snprintf(
        title, sizeof title,
        "The run from above: %zu measurement%s, %d ranging%s without echo; grid every %s cm",
        story.measurements.size(), story.measurements.size() == 1 ? "" : "s", silent,
        silent == 1 ? "" : "s", centimetres(step).c_str());
    text(image, title, {kLeftPx, 20}, kInk);

    // The legend: a sample of every mark and what it means.
    int top = plot_br.y + kAxisPx;
    int column = (width - kLeftPx) / 2;
    // Fills the legend column by column: index 7 goes to column 7 / 5 = 1, row 7 % 5 = 2. Two
    // columns fit the width, so there is room for ten entries. The sample is drawn by the
    // callable, inside a 34 by 14 px box.
    auto entry = [&](int index, const std::string &meaning, auto &&sample) {
        cv::Point at(kLeftPx + (index / legend_rows) * column,
                     top + (index % legend_rows) * kLegendRowPx);
        sample(cv::Rect(at.x, at.y, 34, 14));
        text(image, meaning, {at.x + 44, at.y + 12}, kInk);
    };
    // This and stroke return a callable for entry; it keeps its own copy of the colour and refers
    // to the image.
    auto outline = [&](const cv::Scalar &colour, int thickness) {
        return [&image, colour, thickness](cv::Rect r) {
            cv::rectangle(image, {r.x + 8, r.y}, {r.x + 26, r.y + 14}, colour, thickness);
        };
    };
    auto stroke = [&](const cv::Scalar &colour, int thickness, bool dashed) {
        return [&image, colour, thickness, dashed](cv::Rect r) {
            std::vector<cv::Point> line{{r.x, r.y + 7}, {r.x + r.width, r.y + 7}};
            if (dashed) {
                draw_dashed(image, line, colour, thickness);
            } else {
                cv::line(image, line[0], line[1], colour, thickness, cv::LINE_AA);
            }
        };
    };
    entry(0, "the robot at its start", outline(kStart, 2));
    entry(1, "the robot at its end", outline(kEnd, 2));
    entry(2, "the robot at measurement N, numbered in order", [&](cv::Rect r) {
        outline(kMeasured, 1)(r);
        text(image, "N", {r.x + 12, r.y + 12}, kInk);
    });
    entry(3, "path towards the wall and turning", stroke(kTowards, 2, false));
    entry(4, "path away from the wall (retreat)", stroke(kAway, 2, true));
    entry(5, "left ranger's echo, as long as its reading", stroke(kLeftEcho, 1, false));
    entry(6, "right ranger's echo, as long as its reading", stroke(kRightEcho, 1, false));
    entry(7, "ranging without echo (at that ranger)", [&](cv::Rect r) {
        draw_cross(image, {r.x + 17, r.y + 7}, kNoEcho);
    });
    entry(8, "digit printed on the wall", [&](cv::Rect r) {
        cv::rectangle(image, r, kWall, cv::FILLED);
        cv::line(image, {r.x + 4, r.y + 2}, {r.x + 30, r.y + 2}, kInk, 4);
    });
    // OpenCV throws for a file extension it has no encoder for and returns false for other
    // failures; callers get false for both.
    try {
        return cv::imwrite(path, image);
    } catch (const cv::Exception &) {
        return false;
    }
}

} // namespace sim
