// robot_sim's trajectory plot: what it reads from the trace (the path's legs
// towards and away from the wall, the numbered measurements with their
// missing echoes) and that each shows in the picture.
#include "sim/plot.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace {

using nlohmann::json;

json pose(double t, double x, double y, double heading = 0) {
    return {{"t", t}, {"ev", "pose"}, {"x", x}, {"y", y}, {"heading", heading}};
}

json ranging(double t, const char *side, int reading) {
    return {{"t", t}, {"ev", "ranging"}, {"side", side}, {"reading", reading}};
}

json motion(double t, const char *kind, int amount) {
    return {{"t", t}, {"ev", "motion"}, {"kind", kind}, {"amount", amount}};
}

std::optional<int> none() {
    return std::nullopt;
}

struct MeasurementCase {
    const char *name;
    std::vector<json> rangings;
    std::vector<std::pair<std::optional<int>, std::optional<int>>> expected; // left, right
};

void PrintTo(const MeasurementCase &c, std::ostream *out) {
    *out << c.name;
}

class PlotMeasurements : public testing::TestWithParam<MeasurementCase> {};

TEST_P(PlotMeasurements, PairsEachLeftRangingWithTheRightOneAfterIt) {
    const MeasurementCase &c = GetParam();
    // The single pose at time 0 goes in front because the cases list rangings only; every ranging
    // in them comes later than it.
    std::vector<json> events{pose(0, 0, 80)};
    events.insert(events.end(), c.rangings.begin(), c.rangings.end());
    sim::PlotStory story = sim::plot_story(events, sim::WorldConfig{});
    // This must be an ASSERT, since the loop below indexes story.measurements by the positions in
    // c.expected.
    ASSERT_EQ(story.measurements.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); i++) {
        SCOPED_TRACE("measurement " + std::to_string(i + 1));
        EXPECT_EQ(story.measurements[i].number, int(i) + 1);
        EXPECT_EQ(story.measurements[i].left, c.expected[i].first);
        EXPECT_EQ(story.measurements[i].right, c.expected[i].second);
    }
}

// A reading of -1 is a ranging that was made and heard nothing, and it stays in the pair; none()
// means that side was not ranged at all. In left_alone the second left ranging closes the first
// measurement as 80 without a right, so the right reading 82 goes with 81.
INSTANTIATE_TEST_SUITE_P(
    Trace, PlotMeasurements,
    testing::Values(MeasurementCase{"pairs",
                                    {ranging(0.1, "left", 80), ranging(0.15, "right", 79),
                                     ranging(0.3, "left", 70), ranging(0.35, "right", 71)},
                                    {{80, 79}, {70, 71}}},
                    MeasurementCase{"missing_echoes_kept",
                                    {ranging(0.1, "left", -1), ranging(0.15, "right", 79),
                                     ranging(0.3, "left", 70), ranging(0.35, "right", -1)},
                                    {{-1, 79}, {70, -1}}},
                    MeasurementCase{"right_alone",
                                    {ranging(0.1, "right", 79), ranging(0.2, "right", 78)},
                                    {{none(), 79}, {none(), 78}}},
                    MeasurementCase{"left_alone",
                                    {ranging(0.1, "left", 80), ranging(0.2, "left", 81),
                                     ranging(0.25, "right", 82)},
                                    {{80, none()}, {81, 82}}}),
    [](const testing::TestParamInfo<MeasurementCase> &info) { return info.param.name; });

TEST(PlotStory, MeasurementPoseLiesBetweenTheTracedPosesAroundIt) {
    sim::PlotStory story = sim::plot_story(
        {pose(0, 0, 100), pose(1, 0, 60, 10), ranging(0.25, "left", 90), pose(2, 0, 50)},
        sim::WorldConfig{});
    ASSERT_EQ(story.measurements.size(), 1u);
    // The ranging at 0.25 s is a quarter of the way from the pose at 0 s to the one at 1 s: 100 +
    // 0.25 * (60 - 100) = 90, and the heading 0.25 * 10 = 2.5. It follows the 1 s pose in the
    // list, so the time decides between which poses it lies, not the position.
    EXPECT_DOUBLE_EQ(story.measurements[0].pose.y_cm, 90);
    EXPECT_DOUBLE_EQ(story.measurements[0].pose.heading_deg, 2.5);
    EXPECT_DOUBLE_EQ(story.start.y_cm, 100);
    EXPECT_DOUBLE_EQ(story.end.y_cm, 50);
}

TEST(PlotStory, ARetreatIsItsOwnLegJoinedToTheApproach) {
    sim::PlotStory story = sim::plot_story(
        {pose(0, 0, 80), motion(0.1, "straight", 30), pose(0.5, 0, 65), pose(1, 0, 50),
         motion(1.1, "rotate", -10), pose(1.2, 0, 50, -5), motion(1.5, "straight", -70),
         pose(2, 0, 90), pose(3, 0, 120), motion(3.1, "straight", 10), pose(3.3, 0, 110)},
        sim::WorldConfig{});
    ASSERT_EQ(story.legs.size(), 3u);
    EXPECT_FALSE(story.legs[0].away);
    // The poses at 0, 0.5, 1 and 1.2 s. The rotation has a negative amount too, yet opens no leg;
    // only the straight run of -70 does.
    EXPECT_EQ(story.legs[0].poses.size(), 4u); // the start, the run, the turn
    EXPECT_TRUE(story.legs[1].away);
    // The joint at 1.2 s is repeated as the first pose, ahead of those at 2 and 3 s, so that the
    // drawn legs meet without a gap.
    ASSERT_EQ(story.legs[1].poses.size(), 3u);
    EXPECT_DOUBLE_EQ(story.legs[1].poses[0].heading_deg, -5); // where the approach ended
    EXPECT_DOUBLE_EQ(story.legs[1].poses[2].y_cm, 120);
    EXPECT_FALSE(story.legs[2].away);
    EXPECT_DOUBLE_EQ(story.legs[2].poses[0].y_cm, 120);
}

// Pixels of one colour (blue-green-red) in the picture.
int count_colour(const cv::Mat &image, const cv::Vec3b &colour) {
    int count = 0;
    // Only exact matches count, so a pixel blended with its neighbours at an edge is left out. The
    // iterator type needs an 8-bit image of three channels, which IMREAD_COLOR gives.
    for (auto it = image.begin<cv::Vec3b>(); it != image.end<cv::Vec3b>(); ++it) {
        count += *it == colour;
    }
    return count;
}

// The picture is decoded into memory before dir goes out of scope, so the returned image does not
// depend on the file. An unreadable file gives an empty image rather than an error, which is why
// the caller checks for that.
cv::Mat drawn(const std::vector<json> &events) {
    test::TempDir dir;
    EXPECT_TRUE(sim::draw_plot(events, sim::WorldConfig{}, dir.file("plot.png")));
    return cv::imread(dir.file("plot.png"), cv::IMREAD_COLOR);
}

// Only the second left reading varies between calls, so two pictures made from this differ by that
// reading alone; -1 makes it a missing echo.
std::vector<json> approach(int second_left) {
    return {pose(0, 0, 80),
            motion(0.1, "straight", 30),
            ranging(0.2, "left", 80),
            ranging(0.25, "right", 80),
            pose(1, 0, 50),
            ranging(1.1, "left", second_left),
            ranging(1.15, "right", 50)};
}

TEST(PlotPicture, ShowsEachMissingEchoAndTheRetreat) {
    // These must equal the plot's own colours to the last digit, because count_colour allows no
    // tolerance.
    const cv::Vec3b no_echo(200, 0, 200), away(210, 100, 0);
    cv::Mat heard = drawn(approach(50));
    ASSERT_FALSE(heard.empty());
    cv::Mat missed = drawn(approach(-1));
    // Comparing with a picture that has all its echoes cancels whatever this colour already covers
    // there, such as a legend entry.
    EXPECT_GT(count_colour(missed, no_echo), count_colour(heard, no_echo)) << "no mark for it";

    std::vector<json> run = approach(50);
    run.push_back(motion(1.2, "straight", -70));
    run.push_back(pose(2, 0, 120));
    cv::Mat retreated = drawn(run);
    // The margin of 50 pixels asks for a drawn line, not a few stray pixels.
    EXPECT_GT(count_colour(retreated, away), count_colour(heard, away) + 50) << "no retreat leg";
    EXPECT_EQ(retreated.cols, heard.cols) << "the legend's width";
}

} // namespace
