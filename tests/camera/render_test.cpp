// The rendered wall: its size on the frame against the pinhole the vision
// pipeline's size window assumes, and its determinism.
#include "sim/camera.h"

#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using sim::Pose;
using sim::WorldConfig;

WorldConfig one_digit(const std::string &digits) {
    WorldConfig config;
    config.digits = digits;
    return config;
}

// The bounding box of the ink: every pixel well darker than the paper.
cv::Rect ink_box(const cv::Mat &frame) {
    cv::Mat grey, ink;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, ink, 100, 255, cv::THRESH_BINARY_INV);
    return cv::boundingRect(ink);
}

TEST(RenderView, GivesAColourFrameOfTheCameraSize) {
    cv::Mat frame = sim::render_view(one_digit("7"), Pose{0, 60, 0}, 4, 1, 1);
    EXPECT_EQ(frame.cols, 640);
    EXPECT_EQ(frame.rows, 480);
    EXPECT_EQ(frame.type(), CV_8UC3);
}

// A 12 x 21.3 cm digit is 7200 / (d - 18) px wide and 12780 / (d - 18) px
// high at ranger distance d, which the size window of the detection brackets.
class DigitSize : public ::testing::TestWithParam<int> {};

TEST_P(DigitSize, FollowsThePinhole) {
    const int d = GetParam();
    cv::Rect box = ink_box(sim::render_view(one_digit("8"), Pose{0, double(d), 0}, 0, 0, 1));
    const double width = 7200.0 / (d - 18);
    const double height = 600 * 21.3 / (d - 18);
    EXPECT_NEAR(box.width, width, 1.5 + 0.02 * width) << "at " << d << " cm";
    EXPECT_NEAR(box.height, height, 1.5 + 0.02 * height) << "at " << d << " cm";
    EXPECT_NEAR(box.x + box.width / 2.0, 320, 2);
    EXPECT_NEAR(box.y + box.height / 2.0, 240, 2);
}

INSTANTIATE_TEST_SUITE_P(Distances, DigitSize, ::testing::Values(50, 60, 100, 150),
                         [](const auto &info) { return std::to_string(info.param) + "cm"; });

// Ordinary type through the same pinhole: as high as the wall's digit,
// centred on it, and not the block glyph.
TEST(RenderView, TypeFacesFollowThePinholeToo) {
    for (const char *font : {"hershey_simplex", "hershey_duplex", "hershey_triplex"}) {
        for (int d : {50, 100}) {
            SCOPED_TRACE(std::string(font) + " at " + std::to_string(d) + " cm");
            WorldConfig config = one_digit("8");
            config.wall_font = font;
            cv::Mat typed = sim::render_view(config, Pose{0, double(d), 0}, 0, 0, 1);
            cv::Rect box = ink_box(typed);
            const double height = 600 * 21.3 / (d - 18);
            EXPECT_NEAR(box.height, height, 1.5 + 0.02 * height);
            EXPECT_NEAR(box.y + box.height / 2.0, 240, 2);
            EXPECT_NEAR(box.x + box.width / 2.0, 320, 3);
            cv::Mat block = sim::render_view(one_digit("8"), Pose{0, double(d), 0}, 0, 0, 1);
            EXPECT_GT(cv::norm(typed, block, cv::NORM_L1), 255.0 * 100) << "another shape";
        }
    }
}

// The flat digit the wall sheet prints: the cell at true size, the block
// glyph's bars where the reader probes, type as high as the cell with
// strokes of the set thickness.
TEST(DigitInk, CellAtTrueSizeInTheWallsFont) {
    const double px_per_cm = 300 / 2.54;
    WorldConfig block = one_digit("7");
    cv::Mat seven = sim::digit_ink(block, '7', px_per_cm);
    EXPECT_EQ(seven.cols, std::lround(12 * px_per_cm));
    EXPECT_EQ(seven.rows, std::lround(21.3 * px_per_cm));
    EXPECT_EQ(seven.at<unsigned char>(seven.rows / 20, seven.cols / 2), 255) << "top bar";
    EXPECT_EQ(seven.at<unsigned char>(seven.rows / 4, seven.cols / 10), 255) << "hook";
    EXPECT_EQ(seven.at<unsigned char>(seven.rows * 3 / 4, seven.cols / 10), 0) << "no foot";
    EXPECT_EQ(seven.at<unsigned char>(seven.rows * 3 / 4, seven.cols * 9 / 10), 255) << "stem";

    for (double stroke : {1.5, 3.0}) {
        SCOPED_TRACE("stroke " + std::to_string(stroke));
        WorldConfig typed = one_digit("1");
        typed.wall_font = "hershey_simplex";
        typed.stroke_cm = stroke;
        cv::Mat one = sim::digit_ink(typed, '1', px_per_cm);
        ASSERT_EQ(one.size(), seven.size());
        cv::Rect ink = cv::boundingRect(one > 127);
        EXPECT_NEAR(ink.height, one.rows, 2);
        // Kept in its own proportions, not stretched across the cell.
        EXPECT_LT(ink.width, one.cols * 0.7) << "ordinary type: a narrow 1";
        // Across the stem, halfway down.
        cv::Mat row = one.row(one.rows / 2) > 127;
        EXPECT_NEAR(cv::countNonZero(row) / px_per_cm, stroke, 0.15);
    }
}

TEST(RenderView, ATurnedCameraSeesTheDigitOffCentre) {
    cv::Mat square = sim::render_view(one_digit("8"), Pose{0, 80, 0}, 0, 0, 1);
    cv::Mat turned = sim::render_view(one_digit("8"), Pose{0, 80, 10}, 0, 0, 1);
    cv::Rect a = ink_box(square);
    cv::Rect b = ink_box(turned);
    // Turning about the ranger line swings the camera, 18 cm ahead of it,
    // 3.1 cm aside as well: the digit's centre is 12.9 deg off the axis.
    const double off_axis =
        10 + std::atan2(18 * std::sin(10 * CV_PI / 180), 80 - 18 * std::cos(10 * CV_PI / 180)) *
                 180 / CV_PI;
    EXPECT_NEAR(std::abs((b.x + b.width / 2.0) - (a.x + a.width / 2.0)),
                600 * std::tan(off_axis * CV_PI / 180), 3);
}

TEST(RenderView, SameArgumentsSameFrame) {
    WorldConfig config;
    cv::Mat a = sim::render_view(config, Pose{-8, 50, 3}, 4, 1, 7);
    cv::Mat b = sim::render_view(config, Pose{-8, 50, 3}, 4, 1, 7);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

TEST(RenderView, TheSeedDrawsTheNoise) {
    WorldConfig config;
    cv::Mat a = sim::render_view(config, Pose{0, 50, 0}, 4, 1, 7);
    cv::Mat b = sim::render_view(config, Pose{0, 50, 0}, 4, 1, 8);
    EXPECT_GT(cv::norm(a, b, cv::NORM_INF), 0);
    cv::Mat quiet_a = sim::render_view(config, Pose{0, 50, 0}, 0, 1, 7);
    cv::Mat quiet_b = sim::render_view(config, Pose{0, 50, 0}, 0, 1, 8);
    EXPECT_EQ(cv::norm(quiet_a, quiet_b, cv::NORM_INF), 0);
}

// The marks sit beside the digits, in view from afar.
TEST(RenderView, ClutterAddsInk) {
    WorldConfig plain = one_digit("5");
    WorldConfig cluttered = plain;
    cluttered.camera_clutter = true;
    auto ink = [](const cv::Mat &frame) {
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        return cv::countNonZero(grey < 100);
    };
    EXPECT_GT(ink(sim::render_view(cluttered, Pose{0, 150, 0}, 0, 0, 1)),
              ink(sim::render_view(plain, Pose{0, 150, 0}, 0, 0, 1)));
}

} // namespace
