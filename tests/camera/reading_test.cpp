// What the real detection pipeline reads in the simulated camera's frames:
// every digit, at distances across the rangers' span, with the built-in
// camera noise and blur.
#include "sim/camera.h"
#include "tools/vision_map/vision_reader.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Shot {
    std::string digits;
    int distance_cm;
    double heading_deg;
    int leftmost;
};

void PrintTo(const Shot &s, std::ostream *os) {
    *os << '"' << s.digits << "\" at " << s.distance_cm << " cm, " << s.heading_deg << " deg";
}

// "wall_7_3_at_60cm_5deg": the row's name says what the camera sees.
std::string shot_name(const ::testing::TestParamInfo<Shot> &info) {
    std::string name = "wall_";
    for (char c : info.param.digits) {
        name += c == ' ' ? '_' : c;
    }
    int heading = static_cast<int>(info.param.heading_deg);
    name += "_at_" + std::to_string(info.param.distance_cm) + "cm_" +
            (heading < 0 ? "minus" + std::to_string(-heading) : std::to_string(heading)) + "deg";
    return name;
}

class Reading : public ::testing::TestWithParam<Shot> {};

TEST_P(Reading, GivesTheLeftmostDigit) {
    const Shot &shot = GetParam();
    sim::WorldConfig config;
    config.digits = shot.digits;
    cv::Mat frame =
        sim::render_view(config, sim::Pose{0, double(shot.distance_cm), shot.heading_deg},
                         config.camera_noise, config.camera_blur, 3);
    vision_map::VisionReader reader;
    vision_map::Reading reading = reader.read(frame, shot.distance_cm);
    EXPECT_EQ(reading.leftmost, shot.leftmost);
    if (shot.leftmost >= 0) {
        EXPECT_GE(reading.count, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDigit, Reading,
                         ::testing::Values(Shot{"0", 50, 0, 0}, Shot{"1", 50, 0, 1},
                                           Shot{"2", 50, 0, 2}, Shot{"3", 50, 0, 3},
                                           Shot{"4", 50, 0, 4}, Shot{"5", 50, 0, 5},
                                           Shot{"6", 50, 0, 6}, Shot{"7", 50, 0, 7},
                                           Shot{"8", 50, 0, 8}, Shot{"9", 50, 0, 9}),
                         shot_name);

INSTANTIATE_TEST_SUITE_P(AcrossTheSpan, Reading,
                         ::testing::Values(Shot{"7 3", 45, 0, 7}, Shot{"7 3", 60, 5, 7},
                                           Shot{"7 3", 100, -5, 7}, Shot{"3 7", 80, 0, 3},
                                           Shot{"4 0 9", 120, 0, 4}),
                         shot_name);

// Too near, the size window is wider than the frame: no region is accepted.
INSTANTIATE_TEST_SUITE_P(TooNear, Reading, ::testing::Values(Shot{"7 3", 20, 0, -1}), shot_name);

} // namespace
