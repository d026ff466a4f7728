// direction_correct on the simulated robot: scripted readings and run states
// for its decisions and waits, the simulated geometry for the closed loop.
#include "tests/direction/direction_rig.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using test::AlignmentRun;
using test::at_count;
using test::measure;
using test::query;
using test::ran_cleanly;
using test::ReadingScript;
using test::rotate;
using test::run_alignment;
using test::scripted_world;
using test::straight;
using test::withheld;
using Lines = std::vector<std::string>;

// The line of a measurement reading 100 and 100.
std::string square(int count) {
    return at_count(count, "dist = 100, angle =   0 (l = 100, r = 100)");
}

struct Decision {
    const char *name;
    std::pair<int, int> reading;
    const char *line; // the measurement's line after "count[ 0] : "
    // Empty when the reading must send no command.
    std::string motion;
};

std::string decision_name(const ::testing::TestParamInfo<Decision> &info) {
    return info.param.name;
}

// Target 100: the first reading decides one command; 100 and 100 then end
// the distance phase and square the robot up.
class DistancePhase : public ::testing::TestWithParam<Decision> {};

// Reading 0 draws the command, and reading 1 is on target, which sends nothing but still polls
// once. Reading 2 is square and ends the call with no poll. The count runs on across the phase
// change, so the lines are numbered 0, 1 and 2.
TEST_P(DistancePhase, SendsOneCommandAndWaitsForTheStop) {
    const Decision &c = GetParam();
    AlignmentRun run = run_alignment(100, scripted_world({c.reading, {100, 100}}));
    ASSERT_TRUE(ran_cleanly(run));
    EXPECT_EQ(run.story, (Lines{measure, c.motion, query, measure, query, measure}));
    EXPECT_EQ(run.lines, (Lines{"start to correct distance[100]", at_count(0, c.line), square(1),
                                "finished to correct distance", "start to correct direction",
                                square(2), "finished to correct direction", "result = 0"}));
}

// The printed distance is the mean cut to a whole number: 102 and 103 give 102. The angle matches
// atan((l - r) / 13) in degrees, cut toward zero: 26 / 13 gives 63, 25 / 13 gives 62. Up to 62 the
// command is straight(dist - 100), held within 50 either way: 109 gives 9, 300 gives 50, 40 gives
// -50. At 63 the robot turns by 10 instead, with the sign of the angle. One missing echo also
// turns it, by 10 when the right is missing and by -10 when the left is, and two draw
// straight(20).
INSTANTIATE_TEST_SUITE_P(
    Readings, DistancePhase,
    ::testing::Values(
        Decision{
            "near_straight", {110, 108}, "dist = 109, angle =   8 (l = 110, r = 108)", straight(9)},
        Decision{
            "far_clamped", {300, 300}, "dist = 300, angle =   0 (l = 300, r = 300)", straight(50)},
        Decision{
            "at_clamp", {150, 150}, "dist = 150, angle =   0 (l = 150, r = 150)", straight(50)},
        Decision{
            "close_clamped", {40, 40}, "dist =  40, angle =   0 (l =  40, r =  40)", straight(-50)},
        Decision{
            "inside_clamp", {51, 51}, "dist =  51, angle =   0 (l =  51, r =  51)", straight(-49)},
        Decision{"mean_truncated",
                 {102, 103},
                 "dist = 102, angle =  -4 (l = 102, r = 103)",
                 straight(2)},
        Decision{"steep_left", {100, 74}, "dist =  87, angle =  63 (l = 100, r =  74)", rotate(10)},
        Decision{"steep_limit_left",
                 {100, 75},
                 "dist =  87, angle =  62 (l = 100, r =  75)",
                 straight(-13)},
        Decision{
            "steep_right", {74, 100}, "dist =  87, angle = -63 (l =  74, r = 100)", rotate(-10)},
        Decision{"steep_limit_right",
                 {75, 100},
                 "dist =  87, angle = -62 (l =  75, r = 100)",
                 straight(-13)},
        Decision{"no_echo", {-1, -1}, "dist = ???, angle = ??? (l =  -1, r =  -1)", straight(20)},
        Decision{
            "right_no_echo", {50, -1}, "dist = ???, angle = ??? (l =  50, r =  -1)", rotate(10)},
        Decision{
            "left_no_echo", {-1, 50}, "dist = ???, angle = ??? (l =  -1, r =  50)", rotate(-10)}),
    decision_name);

// Target 0: straight into the direction phase; 100 and 100 then square up.
class DirectionPhase : public ::testing::TestWithParam<Decision> {};

// A missing echo sends no command, yet the story still has the query: the wait comes before the
// next measurement whether or not anything moved.
TEST_P(DirectionPhase, RotatesByTheClampedAngleOrSendsNothing) {
    const Decision &c = GetParam();
    AlignmentRun run = run_alignment(0, scripted_world({c.reading, {100, 100}}));
    ASSERT_TRUE(ran_cleanly(run));
    Lines story = {measure};
    if (!c.motion.empty()) {
        story.push_back(c.motion);
    }
    story.insert(story.end(), {query, measure});
    EXPECT_EQ(run.story, story);
    EXPECT_EQ(run.lines, (Lines{"start to correct direction", at_count(0, c.line), square(1),
                                "finished to correct direction", "result = 0"}));
}

// The turn is the angle with its sign reversed, held within 5 either way: 102 against 100 gives 8
// and so rotate(-5), and 66 gives the same. Steep angles get no treatment of their own here, and
// the sign is opposite to the one the distance phase uses for them.
INSTANTIATE_TEST_SUITE_P(
    Readings, DirectionPhase,
    ::testing::Values(
        Decision{
            "left_farther", {102, 100}, "dist = 101, angle =   8 (l = 102, r = 100)", rotate(-5)},
        Decision{
            "right_farther", {100, 102}, "dist = 101, angle =  -8 (l = 100, r = 102)", rotate(5)},
        Decision{
            "steep_left", {130, 100}, "dist = 115, angle =  66 (l = 130, r = 100)", rotate(-5)},
        Decision{
            "steep_right", {100, 130}, "dist = 115, angle = -66 (l = 100, r = 130)", rotate(5)},
        Decision{"left_no_echo", {-1, 100}, "dist = ???, angle = ??? (l =  -1, r = 100)", ""},
        Decision{"right_no_echo", {100, -1}, "dist = ???, angle = ??? (l = 100, r =  -1)", ""},
        Decision{"no_echo", {-1, -1}, "dist = ???, angle = ??? (l =  -1, r =  -1)", ""}),
    decision_name);

struct Square {
    const char *name;
    int target;
    std::pair<int, int> reading;
    const char *line;
};

class SquareAtOnce : public ::testing::TestWithParam<Square> {};

TEST_P(SquareAtOnce, EndsWithoutACommandOrAPoll) {
    const Square &c = GetParam();
    AlignmentRun run = run_alignment(c.target, scripted_world({c.reading}));
    ASSERT_TRUE(ran_cleanly(run));
    EXPECT_EQ(run.story, (Lines{measure}));
    EXPECT_EQ(run.lines, (Lines{"start to correct direction", at_count(0, c.line),
                                "finished to correct direction", "result = 0"}));
}

// One centimetre between the sides is atan(1 / 13), printed as 4 degrees, and passes as square;
// two centimetres, 8 degrees, draw a turn in DirectionPhase. A negative target skips the distance
// phase just as 0 does.
INSTANTIATE_TEST_SUITE_P(
    Readings, SquareAtOnce,
    ::testing::Values(
        Square{"equal", 0, {100, 100}, "dist = 100, angle =   0 (l = 100, r = 100)"},
        Square{"left_one_more", 0, {101, 100}, "dist = 100, angle =   4 (l = 101, r = 100)"},
        Square{"right_one_more", 0, {100, 101}, "dist = 100, angle =  -4 (l = 100, r = 101)"},
        Square{"negative_target", -20, {100, 100}, "dist = 100, angle =   0 (l = 100, r = 100)"}),
    [](const auto &info) { return std::string(info.param.name); });

class DistanceReached : public ::testing::TestWithParam<Square> {};

// Ending the distance phase takes a measurement of its own: the reading is not tried for
// squareness, so even an equal pair is followed by a poll and measured again.
TEST_P(DistanceReached, ChangesPhaseWithoutACommandButWithAWait) {
    const Square &c = GetParam();
    AlignmentRun run = run_alignment(c.target, scripted_world({c.reading, {100, 100}}));
    ASSERT_TRUE(ran_cleanly(run));
    EXPECT_EQ(run.story, (Lines{measure, query, measure}));
    EXPECT_EQ(run.lines, (Lines{"start to correct distance[" + std::to_string(c.target) + "]",
                                at_count(0, c.line), "finished to correct distance",
                                "start to correct direction", square(1),
                                "finished to correct direction", "result = 0"}));
}

// The mean may be one off the target: 99 and 101 pass, while 102 draws straight(2) in
// DistancePhase. Since the mean is cut first, 101 and 102 pass as 101. The 8 degrees of the
// centred row do not matter in this phase.
INSTANTIATE_TEST_SUITE_P(
    Readings, DistanceReached,
    ::testing::Values(
        Square{"centred", 100, {101, 99}, "dist = 100, angle =   8 (l = 101, r =  99)"},
        Square{"one_short", 100, {99, 99}, "dist =  99, angle =   0 (l =  99, r =  99)"},
        Square{"one_over", 100, {101, 101}, "dist = 101, angle =   0 (l = 101, r = 101)"},
        Square{"mean_truncated", 100, {101, 102}, "dist = 101, angle =  -4 (l = 101, r = 102)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DirectionPhaseOnly, NeverGoesBackToTheDistancePhase) {
    // Far off the target once squaring has begun: a rotation, not a straight run.
    AlignmentRun run = run_alignment(100, scripted_world({{100, 100}, {300, 290}, {100, 100}}));
    ASSERT_TRUE(ran_cleanly(run));
    // The second mean is 195 cm over the target, yet the answer is one turn: 10 / 13 gives 37
    // degrees, held to 5.
    EXPECT_EQ(run.story, (Lines{measure, query, measure, rotate(-5), query, measure}));
    EXPECT_EQ(run.lines, (Lines{"start to correct distance[100]", square(0),
                                "finished to correct distance", "start to correct direction",
                                at_count(1, "dist = 295, angle =  37 (l = 300, r = 290)"),
                                square(2), "finished to correct direction", "result = 0"}));
}

// Both phases share one limit of 16 measurements. `far` measurements of 90
// and 90 (each a straight run of -10) come before 100 and 100.
struct Limit {
    int far;
    Lines ending;
};

class MeasurementLimit : public ::testing::TestWithParam<Limit> {};

// The expected text is built from far. With 14, counts 0 to 13 are far, 14 reaches the target and
// 15 is square, the last one allowed. With 15, count 15 reaches the target and none is left for
// squaring.
TEST_P(MeasurementLimit, CountsBothPhases) {
    const Limit &c = GetParam();
    ReadingScript script(static_cast<size_t>(c.far), {90, 90});
    script.push_back({100, 100});
    AlignmentRun run = run_alignment(100, scripted_world(script));
    ASSERT_TRUE(ran_cleanly(run));
    Lines story;
    Lines lines = {"start to correct distance[100]"};
    for (int count = 0; count < c.far; ++count) {
        story.insert(story.end(), {measure, straight(-10), query});
        lines.push_back(at_count(count, "dist =  90, angle =   0 (l =  90, r =  90)"));
    }
    story.insert(story.end(), {measure, query});
    lines.insert(lines.end(),
                 {square(c.far), "finished to correct distance", "start to correct direction"});
    // At 15 the limit falls right after the phase change: the start of the direction phase is
    // already printed and the wait already done, but no measurement follows.
    if (c.far < 15) {
        story.push_back(measure);
        lines.push_back(square(c.far + 1));
    }
    lines.insert(lines.end(), c.ending.begin(), c.ending.end());
    EXPECT_EQ(run.story, story);
    EXPECT_EQ(run.lines, lines);
}

INSTANTIATE_TEST_SUITE_P(Ends, MeasurementLimit,
                         ::testing::Values(Limit{14,
                                                 {"finished to correct direction", "result = 0"}},
                                           Limit{15, {"failed to correct", "result = -1"}}),
                         [](const auto &info) { return "far_" + std::to_string(info.param.far); });

// The parameterised suite runs as Ends/MeasurementLimit, so this plain test forms a suite of its
// own under the bare name. The script holds one pair and the readings repeat it through counts 0
// to 15, each followed by a poll, even the last.
TEST(MeasurementLimit, InvalidReadingsStillUseUpTheCount) {
    AlignmentRun run = run_alignment(0, scripted_world({{-1, 100}}));
    ASSERT_TRUE(ran_cleanly(run));
    Lines story;
    Lines lines = {"start to correct direction"};
    for (int count = 0; count < 16; ++count) {
        story.insert(story.end(), {measure, query});
        lines.push_back(at_count(count, "dist = ???, angle = ??? (l =  -1, r = 100)"));
    }
    lines.insert(lines.end(), {"failed to correct", "result = -1"});
    EXPECT_EQ(run.story, story);
    EXPECT_EQ(run.lines, lines);
}

// How the wait for stop reads the board's answers; `drops` are the numbers
// of the run-state queries (from 0) that get no reply.
struct Wait {
    const char *name;
    int target;
    ReadingScript script;
    // Takes the place of scripted_world's default board, so each row sets busy_polls itself.
    json board;
    Lines story;
};

// A poll that gets no reply tells the robot nothing, but it does use up one of the board's busy
// answers. With busy_polls 2 and queries 2 and 3 dropped, query 1 reads running, the two lost ones
// keep that answer, and query 4 reads stopped. With busy_polls 1 and query 3 dropped, query 2
// reads stopped, so after the second turn the lost query 3 leaves that answer standing and the
// measurement follows without a further poll.
class WaitForStop : public ::testing::TestWithParam<Wait> {};

TEST_P(WaitForStop, NextMeasurementFollowsTheFirstPollThatReadsStop) {
    const Wait &c = GetParam();
    AlignmentRun run = run_alignment(c.target, scripted_world(c.script, c.board));
    ASSERT_TRUE(ran_cleanly(run));
    EXPECT_EQ(run.story, c.story);
    // Keeps size() - 2 from wrapping around below zero.
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "finished to correct direction");
    EXPECT_EQ(run.lines.back(), "result = 0");
}

// Query 0 is the link's open asking whether the board has booted; the
// alignment's polls count from 1.
INSTANTIATE_TEST_SUITE_P(
    RunStates, WaitForStop,
    ::testing::Values(
        Wait{"busy_for_three_polls",
             0,
             {{102, 100}, {100, 100}},
             {{"busy_polls", 3}},
             Lines{measure, rotate(-5), query, query, query, query, measure}},
        Wait{"straight_busy_for_three_polls",
             100,
             {{110, 108}, {100, 100}},
             {{"busy_polls", 3}},
             Lines{measure, straight(9), query, query, query, query, measure, query, measure}},
        // Before any answer the robot is not known to be stopped.
        Wait{"first_poll_of_the_call_lost",
             0,
             {{-1, 100}, {100, 100}},
             {{"busy_polls", 0}, {"drop_replies", {1}}},
             Lines{measure, query, withheld, query, measure}},
        Wait{"first_poll_after_a_rotation_lost",
             0,
             {{102, 100}, {100, 100}},
             {{"busy_polls", 1}, {"drop_replies", {1}}},
             Lines{measure, rotate(-5), query, withheld, query, measure}},
        // A lost poll leaves the last answer standing: running keeps the wait going...
        Wait{"polls_lost_while_running",
             0,
             {{102, 100}, {100, 100}},
             {{"busy_polls", 2}, {"drop_replies", {2, 3}}},
             Lines{measure, rotate(-5), query, query, withheld, query, withheld, query, measure}},
        // ...and the stop that ended the last wait ends the next one at once.
        Wait{"first_poll_after_a_stop_lost",
             0,
             {{102, 100}, {102, 100}, {100, 100}},
             {{"busy_polls", 1}, {"drop_replies", {3}}},
             Lines{measure, rotate(-5), query, query, measure, rotate(-5), query, withheld,
                   measure}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WaitForStop, FollowsTheSimulatedMotionToItsEnd) {
    // No scripted run states: the board reports the world's motion, 50 cm at 100 cm/s.
    json world = scripted_world({{150, 150}, {100, 100}}, json::object());
    AlignmentRun run = run_alignment(100, world);
    ASSERT_TRUE(ran_cleanly(run));
    const auto &events = run.sim.events;
    // Gives events.size() when nothing matches. A missing motion makes both sent and ended that
    // size, which the ASSERT_LT below stops before events[ended] is read.
    auto first = [&](auto &&match, size_t from = 0) {
        size_t i = from;
        while (i < events.size() && !match(events[i])) {
            ++i;
        }
        return i;
    };
    size_t sent = first([](const json &e) { return e["ev"] == "motion"; });
    size_t ended = first([](const json &e) { return e["ev"] == "motion_end"; }, sent);
    size_t next =
        first([](const json &e) { return e["ev"] == "ranging" && e["side"] == "left"; }, sent);
    ASSERT_LT(ended, events.size());
    EXPECT_EQ(events[ended]["reason"], "done");
    EXPECT_LT(ended, next);
    size_t running = 0;
    // Counts the outgoing frames between the command and the next measurement that carry 2, the
    // command number of a straight run. Half a second holds about nine polls 51 ms apart; asking
    // for two leaves room for slower ones.
    for (size_t i = sent; i < next; ++i) {
        running += events[i]["ev"] == "frame_out" && events[i]["cmd"] == 2;
    }
    EXPECT_GE(running, 2u) << "a half-second run, polled every 51 ms or more";
    EXPECT_EQ(run.sim.motions, (Lines{straight(50)}));
    EXPECT_EQ(run.lines.back(), "result = 0");
}

// The closed loop in the simulated world, on its imperfect wheels: from each
// start pose the robot ends at the target and square to the wall, as square
// as a band of one centimetre on whole-centimetre readings allows. The
// rangers have no noise here: with it, two readings a centimetre apart can
// come from a robot 10 degrees off square (13 sin 10 = 2.3 cm), and whether
// a row passes would be the noise's doing, not the loop's. Targets stay
// above 32 cm, the nearest reading a ranger gives.
struct Pose {
    double distance_cm;
    double heading_deg;
    int target;
};

class ClosedLoop : public ::testing::TestWithParam<Pose> {};

// No readings are scripted here, so each command changes what the rangers read next. A spent limit
// gives -1 and fails the row, so the loop must settle within 16 measurements.
TEST_P(ClosedLoop, EndsAtTheTargetAndSquare) {
    const Pose &c = GetParam();
    json world = test::test_world(
        {{"robot", {{"distance_cm", c.distance_cm}, {"heading_deg", c.heading_deg}}},
         {"rangers", {{"left", {{"noise_cm", 0}}}, {"right", {{"noise_cm", 0}}}}}});
    AlignmentRun run = run_alignment(c.target, world);
    ASSERT_TRUE(ran_cleanly(run));
    EXPECT_EQ(run.lines.back(), "result = 0");
    const std::string &err = run.sim.result.err;
    // The pose comes from the simulator's closing message on standard error, so the check rests on
    // where the robot stands and not on what it read.
    size_t at = err.find("final pose: ");
    ASSERT_NE(at, std::string::npos) << err;
    double left = 0, right = 0, heading = 0;
    // The wording must match the message. The heading is read only to complete the three values;
    // squareness is judged by the two ranger distances.
    ASSERT_EQ(
        std::sscanf(err.c_str() + at,
                    "final pose: left ranger %lf cm, right ranger %lf cm, heading off square %lf",
                    &left, &right, &heading),
        3)
        << err;
    // The distance phase accepts a mean one centimetre off, and the turns that follow are not
    // corrected for distance.
    EXPECT_NEAR((left + right) / 2, c.target, 1.5) << err;
    // Readings one apart pass as square, and their true gap can be almost two: 100.0 and 101.9 cut
    // to whole centimetres read 100 and 101.
    EXPECT_NEAR(left, right, 2.0) << err;
}

// The rows include approaches, retreats such as 75 to 100, and a start already at the target
// distance. From 120 to 50 is 70 cm, more than one run of at most 50 covers.
INSTANTIATE_TEST_SUITE_P(Poses, ClosedLoop,
                         ::testing::Values(Pose{60, 0, 40}, Pose{90, 10, 60}, Pose{120, -10, 50},
                                           Pose{75, 6, 100}, Pose{100, -4, 100}, Pose{110, 8, 45},
                                           Pose{65, -7, 90}),
                         [](const auto &info) {
                             const Pose &p = info.param;
                             std::string heading = std::to_string(static_cast<int>(p.heading_deg));
                             // Test names may hold only letters, digits and underscores, so -10 is
                             // written minus10, as in from_120_heading_minus10_to_50.
                             if (heading[0] == '-') {
                                 heading = "minus" + heading.substr(1);
                             }
                             return "from_" + std::to_string(static_cast<int>(p.distance_cm)) +
                                    "_heading_" + heading + "_to_" + std::to_string(p.target);
                         });

} // namespace
