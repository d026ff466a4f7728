// wall_sheet: the wall's digits at true size on A4 pages at 300 dpi, one
// digit a page, with the marks that put the wall in front of the real robot
// where the simulated one stands: the gap to the next digit, the middle of
// the wall, the height of the camera, and a bar to check the print's scale.
#include "sim/camera.h"
#include "sim/command_line.h"
#include "sim/world.h"
#include "sim/world_config.h"

#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

constexpr double dpi = 300;
constexpr double px_per_cm = dpi / 2.54;
constexpr double page_w_cm = 21.0;
constexpr double page_h_cm = 29.7;
constexpr double digit_left_cm = 2.0; // from the page's left edge
constexpr double digit_top_cm = 3.8;
constexpr double below_cm = 4.4;  // under the digit, for the marks and the set-up
constexpr double margin_cm = 0.8; // what a printer leaves blank

const cv::Scalar black(0, 0, 0);
const cv::Scalar mark(40, 40, 200);
const cv::Scalar grey(150, 150, 150);

int px(double cm) {
    return static_cast<int>(std::lround(cm * px_per_cm));
}

// FONT_HERSHEY_SIMPLEX is about 22 px high at scale 1.
double text_scale(double size_cm) {
    return px(size_cm) / 22.0;
}

int text_thickness(double size_cm) {
    return std::max(2, px(size_cm) / 10);
}

void text(cv::Mat &page, const std::string &s, double x_cm, double y_cm, double size_cm,
          const cv::Scalar &colour = black) {
    cv::putText(page, s, {px(x_cm), px(y_cm)}, cv::FONT_HERSHEY_SIMPLEX, text_scale(size_cm),
                colour, text_thickness(size_cm), cv::LINE_AA);
}

double text_width_cm(const std::string &s, double size_cm) {
    int baseline = 0;
    cv::Size size = cv::getTextSize(s, cv::FONT_HERSHEY_SIMPLEX, text_scale(size_cm),
                                    text_thickness(size_cm), &baseline);
    return size.width / px_per_cm;
}

void dashed_vertical(cv::Mat &page, double x_cm, double y0_cm, double y1_cm,
                     const cv::Scalar &colour) {
    for (double y = y0_cm; y < y1_cm; y += 0.6) {
        cv::line(page, {px(x_cm), px(y)}, {px(x_cm), px(std::min(y + 0.35, y1_cm))}, colour, 4,
                 cv::LINE_AA);
    }
}

cv::Mat page_for(const sim::WorldConfig &config, const std::vector<sim::PrintedDigit> &digits,
                 size_t index, int near_cm, int far_cm) {
    cv::Mat page(px(page_h_cm), px(page_w_cm), CV_8UC3, cv::Scalar(255, 255, 255));
    const double w = config.digit_width_cm;
    const double h = config.digit_height_cm;
    const double step = w + config.spacing_cm;
    const double bottom = digit_top_cm + h;

    char heading[160];
    std::snprintf(heading, sizeof heading, "wall \"%s\", sheet %zu of %zu: digit %c",
                  config.digits.c_str(), index + 1, digits.size(), digits[index].digit);
    text(page, heading, margin_cm + 0.4, margin_cm + 0.8, 0.55);
    text(page, "print at 100 % (actual size) on A4; the bar below must measure 10 cm",
         margin_cm + 0.4, margin_cm + 1.5, 0.36);

    // Scale bar, 10 cm with centimetre ticks, clear of the cell's corners.
    const double bar_x = digit_left_cm + 1;
    const double bar_y = margin_cm + 2.35;
    cv::line(page, {px(bar_x), px(bar_y)}, {px(bar_x + 10), px(bar_y)}, black, 5);
    for (int cm = 0; cm <= 10; ++cm) {
        double tick = cm % 5 == 0 ? 0.45 : 0.25;
        cv::line(page, {px(bar_x + cm), px(bar_y - tick)}, {px(bar_x + cm), px(bar_y)}, black, 4);
    }
    text(page, "10 cm", bar_x + 5 - text_width_cm("10 cm", 0.3) / 2, bar_y + 0.45, 0.3);

    // The digit, in the type the reader reads, and its cell's corners.
    cv::Mat ink = sim::digit_ink(config, digits[index].digit, px_per_cm);
    // Centred on its cell: a wide face's figure reaches into the gaps.
    cv::Rect cell(px(digit_left_cm + w / 2) - ink.cols / 2, px(digit_top_cm), ink.cols, ink.rows);
    page(cell).setTo(black, ink);
    // Its top and bottom beside it, its sides above it.
    const double corner = 0.6;
    for (double x : {digit_left_cm, digit_left_cm + w}) {
        double dx = x == digit_left_cm ? -1 : 1;
        for (double y : {digit_top_cm, bottom}) {
            cv::line(page, {px(x + dx * 0.2), px(y)}, {px(x + dx * (0.2 + corner)), px(y)}, grey,
                     3);
        }
        cv::line(page, {px(x), px(digit_top_cm - 0.2)}, {px(x), px(digit_top_cm - 0.2 - corner)},
                 grey, 3);
    }

    // The camera looks at the height of the digits' centre; marked right of
    // the cell, in the gap, where no figure's ink reaches.
    double centre_y = digit_top_cm + h / 2;
    double mark_x = digit_left_cm + w + 0.3;
    cv::line(page, {px(mark_x), px(centre_y)}, {px(mark_x + 1.0), px(centre_y)}, mark, 5);
    text(page, "camera", mark_x, centre_y - 0.3, 0.3, mark);
    text(page, "height", mark_x, centre_y + 0.6, 0.3, mark);

    // Where the next digit's left edge goes.
    double next_x = digit_left_cm + step;
    if (index + 1 < digits.size()) {
        char gap[120];
        if (next_x < page_w_cm - margin_cm) {
            dashed_vertical(page, next_x, digit_top_cm, bottom, mark);
            std::snprintf(gap, sizeof gap,
                          "%g cm gap: the next sheet's digit starts on the dashed line",
                          config.spacing_cm);
        } else {
            std::snprintf(gap, sizeof gap, "the next sheet's digit starts %g cm right of this one",
                          config.spacing_cm);
        }
        text(page, gap, digit_left_cm, bottom + 0.7, 0.34, mark);
    }

    // The middle of the row of digits, where the built-in robot aims.
    double row = static_cast<double>(digits.size()) * step - config.spacing_cm;
    double middle_x = digit_left_cm - static_cast<double>(index) * step + row / 2;
    if (middle_x > margin_cm && middle_x < page_w_cm - margin_cm) {
        cv::line(page, {px(middle_x), px(bottom + 1.0)}, {px(middle_x), px(bottom + 2.0)}, black,
                 5);
        const std::string label = "middle of the wall: face it square on";
        double x = middle_x - 0.3 - text_width_cm(label, 0.34);
        text(page, label, x > margin_cm ? x : middle_x + 0.3, bottom + 1.8, 0.34);
    }

    // Set-up, from the maps.
    char advice[200];
    std::snprintf(advice, sizeof advice,
                  "set-up: camera at the digits' centre height; at \"dist? [cm]\" type %d to %d",
                  near_cm, far_cm);
    text(page, advice, margin_cm + 0.4, bottom + 2.9, 0.34);
    text(page, "(README: vision map, alignment map)", margin_cm + 0.4, bottom + 3.6, 0.34);
    return page;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Draws the wall's digits at true size on A4 pages (300 dpi PNG), one digit a "
                 "page, in the wall's font, with the marks for setting up the real robot.",
                 "wall_sheet"};
    std::string world_path;
    std::string prefix = "wall-sheet";
    int near_cm = 75;
    int far_cm = 150;
    app.add_option("--world", world_path, "world file for the wall (built-in otherwise)")
        ->check(CLI::ExistingFile);
    app.add_option("--out", prefix, "pages go to PREFIX-1.png, PREFIX-2.png, ...")
        ->check(sim::OutputFile);
    app.add_option("--near", near_cm, "the nearest distance (cm) to advise")
        ->check(CLI::Range(19, 600));
    app.add_option("--far", far_cm, "the farthest distance (cm) to advise")
        ->check(CLI::Range(19, 600));
    if (int status = sim::parse_command_line(app, argc, argv); status >= 0) {
        return status;
    }
    sim::WorldConfig config;
    if (int status = sim::load_world_option(app, world_path, config); status >= 0) {
        return status;
    }
    const double room_h = page_h_cm - digit_top_cm - below_cm;
    const double room_w = page_w_cm - digit_left_cm - margin_cm;
    if (config.digit_height_cm > room_h || config.digit_width_cm > room_w) {
        std::fprintf(stderr,
                     "wall_sheet: a %g x %g cm digit does not fit on A4 (at most %g x %g)\n",
                     config.digit_width_cm, config.digit_height_cm, room_w, room_h);
        return 2;
    }
    auto digits = sim::wall_digits(config);
    if (digits.empty()) {
        std::fprintf(stderr, "wall_sheet: the wall has no digits\n");
        return 2;
    }
    for (size_t i = 0; i < digits.size(); ++i) {
        std::string path = prefix + "-" + std::to_string(i + 1) + ".png";
        if (!cv::imwrite(path, page_for(config, digits, i, near_cm, far_cm))) {
            std::fprintf(stderr, "wall_sheet: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
