/*
 * Paints deterministic frames for vision tests: each glyph character becomes a list of fractional
 * bars, which are scaled into a pixel box and filled black over a plain background. Glyph frames
 * and speckled frames both start from the same white canvas, and nothing is kept between calls.
 */
#include "tests/vision/scenes.h"

#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>

namespace vision_test {

namespace {

// A part of a glyph in fractions of its box: columns [x0, x1), rows [y0, y1).
struct Bar {
    double x0, y0, x1, y1;
};

std::vector<Bar> bars_of(char glyph) {
    switch (glyph) {
    case '1':
        return {{0, 0, 1, 1}};
    case '3':
        return {{0, 0, 1, 0.15}, {0, 0.425, 1, 0.575}, {0, 0.85, 1, 1}, {0.7, 0, 1, 1}};
    case '7':
        return {{0, 0, 1, 0.15}, {0, 0, 0.2, 0.4}, {0.7, 0, 1, 1}};
    case 'r':
        return {{0, 0, 1, 0.15}, {0, 0, 0.2, 1}};
    default:
        throw std::invalid_argument(std::string("no glyph ") + glyph);
    }
}

} // namespace

void draw_glyph(cv::Mat &frame, char glyph, const cv::Rect &box) {
    for (const Bar &bar : bars_of(glyph)) {
        // The casts drop fractions: a 0.15 bar in a 50 pixel high box ends at int(7.5) = 7 and
        // fills rows 0 to 6, since the second corner of a cv::Rect is exclusive.
        cv::Point from(box.x + int(bar.x0 * box.width), box.y + int(bar.y0 * box.height));
        cv::Point to(box.x + int(bar.x1 * box.width), box.y + int(bar.y1 * box.height));
        cv::rectangle(frame, cv::Rect(from, to), cv::Scalar(0, 0, 0), cv::FILLED);
    }
}

cv::Mat blank_frame(const cv::Scalar &colour) {
    return cv::Mat(480, 640, CV_8UC3, colour);
}

cv::Mat glyph_frame(const std::string &glyphs, const std::vector<cv::Rect> &boxes) {
    cv::Mat frame = blank_frame();
    // Too few boxes throw std::out_of_range through at(); surplus boxes are ignored.
    for (size_t i = 0; i < glyphs.size(); i++) {
        draw_glyph(frame, glyphs[i], boxes.at(i));
    }
    return frame;
}

cv::Rect traced_rect(const cv::Rect &shape) {
    return cv::Rect(shape.x - 1, shape.y - 1, shape.width + 2, shape.height + 2);
}

cv::Mat speckled_frame(unsigned seed, double black_fraction) {
    cv::Mat frame = blank_frame();
    std::mt19937 random(seed);
    std::bernoulli_distribution black(black_fraction);
    // A 3 pixel speck every 6 pixels leaves 3 white pixels between neighbours, so specks cannot
    // merge.
    for (int y = 0; y < frame.rows; y += 6) {
        for (int x = 0; x < frame.cols; x += 6) {
            if (black(random)) {
                cv::rectangle(frame, cv::Rect(x, y, 3, 3), cv::Scalar(0, 0, 0), cv::FILLED);
            }
        }
    }
    return frame;
}

} // namespace vision_test
