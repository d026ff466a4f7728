// The simulated rangers, switches and their socket server, driven directly:
// what a program sees through the device layer is only as true as these.
#include "sim/device_server.h"
#include "sim/rangers.h"
#include "sim/switches.h"
#include "tests/sensors/device_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using sim::Rangers;
using sim::Switches;

// The server's text protocol takes these in decimal, so they appear further down as 117 and 118.
constexpr int left_address = 0x75;
constexpr int right_address = 0x76;

// The device must match exactly and the message only in part. It searches all errors so far, so a
// test that needs a new one uses a fresh rig or compares error_count before and after.
bool has_error(const sim::Trace &trace, const std::string &device, const std::string &part) {
    for (const auto &event : trace.events("error")) {
        if (event["device"] == device &&
            event["what"].get<std::string>().find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

size_t error_count(const sim::Trace &trace) {
    return trace.events("error").size();
}

// One world, its trace and the rangers on it. A ranging time of zero makes
// every result readable at once, for the cases that are about the result.
struct RangerRig {
    // The default suits tests of the result itself. Tests about timing pass a ranging time here or
    // build Rangers directly.
    explicit RangerRig(const sim::WorldConfig &config = test::quiet_world(),
                       std::chrono::milliseconds ranging_time = 0ms)
        : world(config, trace), rangers(world, trace, ranging_time) {}

    // One ranging: the raw result, or -1 when the ranger refused to start.
    int range(int address) {
        if (rangers.write(address, 0, Rangers::range_command) != 0) {
            return -1;
        }
        // The result is two bytes: raw 300 is 1 * 256 + 44. It relies on a ranging time of zero;
        // while a ranger is still busy both reads give -1 and the sum would be -257, not a raw
        // value.
        int high = rangers.read(address, 2);
        int low = rangers.read(address, 3);
        return high * 256 + low;
    }

    // Members are built in the order declared. The world takes the trace and the rangers take
    // both, so this order must stay; it also means the trace is destroyed last.
    sim::Trace trace;
    sim::World world;
    Rangers rangers;
};

TEST(SimRangers, ProbeRegisterReadsSixOnBothAddressesAndNothingElsewhere) {
    RangerRig rig;
    const struct {
        int address;
        int value;
    } cases[] = {{left_address, 6}, {right_address, 6}, {0x74, -1}, {0x77, -1}, {0, -1}};
    // The write follows the probe so that the probe meets an idle ranger. Both must be refused at
    // an address without a ranger.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.value, rig.rangers.read(c.address, 0));
        EXPECT_EQ(c.value == -1 ? -1 : 0, rig.rangers.write(c.address, 0, 0x51));
    }
    // No answer from an empty address is ordinary on a bus, so it is not traced as an error.
    EXPECT_EQ(0u, error_count(rig.trace));
}

TEST(SimRangers, RangingRangerAnswersNothingOnTheBus) {
    // A minute outlasts the whole test, so the ranger stays busy throughout and no check depends
    // on timing.
    RangerRig rig(test::quiet_world(), std::chrono::minutes(1));
    ASSERT_EQ(0, rig.rangers.write(left_address, 0, 0x51));
    // Register 0 is how a careful reader polls; reading the result now is a mistake.
    EXPECT_EQ(-1, rig.rangers.read(left_address, 0));
    // Checked between the two kinds of read on purpose: polling register 0 gives -1 without an
    // error, while the result reads that follow are traced as mistakes.
    EXPECT_EQ(0u, error_count(rig.trace));
    EXPECT_EQ(-1, rig.rangers.read(left_address, 3));
    EXPECT_EQ(-1, rig.rangers.read(left_address, 2));
    EXPECT_TRUE(has_error(rig.trace, "ranger_left", "while ranging: no answer"));
    // A second command is refused while the first runs, and unlike the poll it counts as an error.
    EXPECT_EQ(-1, rig.rangers.write(left_address, 0, 0x51));
    EXPECT_TRUE(has_error(rig.trace, "ranger_left", "write while ranging"));
    // The right ranger is a device of its own, idle all along.
    EXPECT_EQ(6, rig.rangers.read(right_address, 0));
    EXPECT_EQ(0, rig.rangers.write(right_address, 0, 0x51));
}

TEST(SimRangers, ResultIsReadyWellInsideTheModulesFiftyMilliseconds) {
    sim::Trace trace;
    sim::World world(test::quiet_world(), trace);
    // No ranging time is passed, so the rangers use their default, which the module's wait has to
    // cover.
    Rangers rangers(world, trace);
    ASSERT_EQ(0, rangers.write(left_address, 0, 0x51));
    // Five milliseconds less than the module waits. Sleeping longer than asked does no harm, as
    // the result only has to be there.
    std::this_thread::sleep_for(45ms);
    EXPECT_EQ(6, rangers.read(left_address, 0));
    // At 80 cm the raw value is 64, which fits the low byte and leaves the high one 0.
    EXPECT_EQ(80 - 16, rangers.read(left_address, 3));
    EXPECT_EQ(0, rangers.read(left_address, 2));
    EXPECT_EQ(0u, error_count(trace));
}

TEST(SimRangers, ResultIsReadyOnlyAfterTheWorldsRangingTime) {
    sim::WorldConfig config = test::quiet_world();
    // Set in the world, not passed to the rangers, which shows that the default ranging time comes
    // from the configuration.
    config.ranging_ms = 70;
    sim::Trace trace;
    sim::World world(config, trace);
    Rangers rangers(world, trace);
    ASSERT_EQ(0, rangers.write(left_address, 0, 0x51));
    // Where the module reads after its 50 ms wait, a 70 ms ranger is still deaf.
    std::this_thread::sleep_for(50ms);
    // The first read comes at about 50 ms and the second at about 90, each 20 ms away from the
    // moment the result is ready.
    EXPECT_EQ(-1, rangers.read(left_address, 3));
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(80 - 16, rangers.read(left_address, 3));
}

TEST(SimRangers, ConeReadsThePerpendicularDistanceWhileTheNormalIsInside) {
    struct Case {
        const char *name;
        double distance_cm;
        double heading_deg;
        // Half the cone's opening, measured from the beam's middle. An echo needs the wall's
        // normal within it, with the edge itself included: 27 against 27 still reads, 30 does not.
        double half_angle_deg;
        int left_raw; // -16 each: 0 means no echo
        int right_raw;
    };
    // Rangers 6.5 cm either side of the pose: turned by h, the left one
    // stands 6.5 sin h further from the wall and the right one nearer.
    const Case cases[] = {
        {"square at 80", 80, 0, 27, 64, 64},
        {"square at 316, high byte 1", 316, 0, 27, 300, 300},
        {"turned left 20", 80, 20, 27, 82 - 16, 78 - 16},
        {"turned right 20", 80, -20, 27, 78 - 16, 82 - 16},
        {"at the cone's edge", 80, 27, 27, 83 - 16, 77 - 16},
        {"turned left 30, outside the cone", 80, 30, 27, 0, 0},
        {"turned right 30, outside the cone", 80, -30, 27, 0, 0},
        {"narrower cone, turned 20", 80, 20, 15, 0, 0},
        {"beyond the range", 610, 0, 27, 0, 0},
        {"facing away", 80, 180, 27, 0, 0},
    };
    // At 20 degrees 6.5 * sin 20° is 2.2, so the rangers stand 82.2 and 77.8 cm off and read 82
    // and 78. Turning the other way swaps the two.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        config.distance_cm = c.distance_cm;
        config.heading_deg = c.heading_deg;
        config.half_angle_deg = c.half_angle_deg;
        RangerRig rig(config);
        EXPECT_EQ(c.left_raw, rig.range(left_address));
        EXPECT_EQ(c.right_raw, rig.range(right_address));
        // A lost echo is an ordinary result, raw 0, and not an error.
        EXPECT_EQ(0u, error_count(rig.trace));
    }
}

// A ray measures along the beam, so the distance grows with the turn, while the cone of the test
// before gives the perpendicular. Turned left by 10 degrees, the left one has (80 + 1.13) / cos
// 10° = 82.4 and the right one 78.87 / cos 10° = 80.1.
TEST(SimRangers, RayReadsTheBeamLengthLessSixteenInTwoBytes) {
    struct Case {
        const char *name;
        double distance_cm;
        double heading_deg;
        int left_raw; // -16 each: 0 means no echo
        int right_raw;
    };
    const Case cases[] = {
        {"square at 80", 80, 0, 64, 64},
        {"square at 40", 40, 0, 24, 24},
        {"square at 316, high byte 1", 316, 0, 300, 300},
        {"square at 590", 590, 0, 574, 574},
        {"turned left 10", 80, 10, 82 - 16, 80 - 16},
        {"turned right 10", 80, -10, 80 - 16, 82 - 16},
        {"turned left 25", 80, 25, 91 - 16, 85 - 16},
        {"at the incidence limit", 80, 30, 96 - 16, 89 - 16},
        {"past the incidence limit", 80, 31, 0, 0},
        {"past the incidence limit the other way", 80, -31, 0, 0},
        {"beyond the range", 610, 0, 0, 0},
        {"facing away", 80, 180, 0, 0},
    };
    // The case at 30 degrees also fixes the rounding: 83.25 / cos 30° is 96.1 and 76.75 / cos 30°
    // is 88.6, read as 96 and 89, so to the nearest centimetre and not downwards. The limit itself
    // still gives an echo, one degree more does not.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        // The quiet world measures with a cone unless told otherwise.
        config.ranger_beam = "ray";
        config.distance_cm = c.distance_cm;
        config.heading_deg = c.heading_deg;
        RangerRig rig(config);
        EXPECT_EQ(c.left_raw, rig.range(left_address));
        EXPECT_EQ(c.right_raw, rig.range(right_address));
        EXPECT_EQ(0u, error_count(rig.trace));
    }
}

TEST(SimRangers, ShorterMaximumRangeLosesTheEcho) {
    sim::WorldConfig config = test::quiet_world();
    // One centimetre either side of the limit: 99 gives raw 83, 101 gives 0.
    config.max_range_cm = 100;
    config.distance_cm = 99;
    EXPECT_EQ(99 - 16, RangerRig(config).range(left_address));
    config.distance_cm = 101;
    EXPECT_EQ(0, RangerRig(config).range(left_address));
}

TEST(SimRangers, EveryRangingIsTracedWithWhatTheRangerSaw) {
    sim::WorldConfig config = test::quiet_world();
    config.ranger_beam = "ray";
    config.heading_deg = 10;
    RangerRig rig(config);
    rig.range(right_address);
    auto rangings = rig.trace.events("ranging");
    ASSERT_EQ(1u, rangings.size());
    EXPECT_EQ("right", rangings[0]["side"]);
    // (80 - 6.5 * sin 10°) / cos 10°. The trace keeps the exact distance, while raw and reading
    // are the rounded 80 less 16 and the same with 16 added back.
    EXPECT_NEAR(80.088, rangings[0]["distance_cm"].get<double>(), 0.01);
    EXPECT_NEAR(10, rangings[0]["incidence_deg"].get<double>(), 1e-9);
    EXPECT_EQ(64, rangings[0]["raw"]);
    EXPECT_EQ(80, rangings[0]["reading"]);
    auto accesses = rig.trace.events("i2c");
    // The command and the two result reads made by range(), high byte first, so index 2 is the low
    // byte.
    ASSERT_EQ(3u, accesses.size());
    EXPECT_EQ("write", accesses[0]["op"]);
    EXPECT_EQ(0x51, accesses[0]["value"]);
    EXPECT_EQ(right_address, accesses[2]["addr"]);
    EXPECT_EQ(3, accesses[2]["reg"]);
    EXPECT_EQ(64, accesses[2]["value"]);
}

// Builds a new rig on each call, so the random sequence starts again from the seed in the config;
// the noise test depends on that to compare whole series.
std::vector<int> readings(const sim::WorldConfig &config, int count) {
    RangerRig rig(config);
    std::vector<int> raws;
    for (int i = 0; i < count; ++i) {
        raws.push_back(rig.range(left_address));
    }
    return raws;
}

TEST(SimRangers, NoiseSpreadsReadingsAroundTheBeamAndFollowsTheSeed) {
    sim::WorldConfig config = test::quiet_world();
    config.left.noise_cm = 2;
    const int count = 400;
    std::vector<int> raws = readings(config, count);
    double sum = 0;
    double squares = 0;
    for (int raw : raws) {
        // Adding 16 turns the raw value back into centimetres. The squares are taken around the
        // true 80, not around the average found.
        sum += raw + 16;
        squares += (raw + 16.0 - 80) * (raw + 16.0 - 80);
    }
    // With 400 readings and a spread of 2 the average wanders by about 2 / 20 = 0.1, so a margin
    // of 0.5 is wide. Rounding to whole centimetres lifts the spread only to about 2.02.
    EXPECT_NEAR(80, sum / count, 0.5);
    EXPECT_NEAR(2, std::sqrt(squares / count), 0.5);

    // The same seed must repeat the series exactly, reading by reading, and another seed must
    // change it.
    EXPECT_EQ(raws, readings(config, count));
    config.seed = 2;
    EXPECT_NE(raws, readings(config, count));
}

TEST(SimRangers, DropoutLosesThatShareOfEchoes) {
    const struct {
        double dropout;
        int low;
        int high;
    } cases[] = {{0.0, 0, 0}, {0.3, 80, 160}, {1.0, 400, 400}};
    // A share of 0.3 of 400 is 120 lost echoes with a spread of about 9, so limits of 80 and 160
    // leave more than four spreads each way. Shares 0 and 1 have to be exact.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dropout);
        sim::WorldConfig config = test::quiet_world();
        config.left.dropout = c.dropout;
        int lost = 0;
        for (int raw : readings(config, 400)) {
            // A dropout gives raw 0 and leaves the remaining readings at exactly 64, since no
            // noise is set.
            EXPECT_TRUE(raw == 0 || raw == 64) << raw;
            lost += raw == 0;
        }
        EXPECT_GE(lost, c.low);
        EXPECT_LE(lost, c.high);
    }
}

TEST(SimRangers, FaultsOfOneRangerLeaveTheOtherAlone) {
    struct Case {
        const char *name;
        std::string fault;
        // Number of rangings the ranger still carries out; the next command is refused. With 0 it
        // answers the probe on opening and refuses the very first ranging.
        std::optional<int> dead_after;
        int probe;             // register 0 on open
        std::vector<int> raws; // five rangings in turn
        int probe_after;       // register 0 after them
    };
    const Case cases[] = {
        {"none", "none", std::nullopt, 6, {64, 64, 64, 64, 64}, 6},
        {"absent", "absent", std::nullopt, -1, {-1, -1, -1, -1, -1}, -1},
        {"wrong probe, ranges all the same",
         "wrong_probe",
         std::nullopt,
         5,
         {64, 64, 64, 64, 64},
         5},
        {"dead after 3", "none", 3, 6, {64, 64, 64, -1, -1}, -1},
        {"dead at once", "none", 0, 6, {-1, -1, -1, -1, -1}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        config.right.fault = c.fault;
        config.right.dead_after = c.dead_after;
        RangerRig rig(config);
        EXPECT_EQ(c.probe, rig.rangers.read(right_address, 0));
        std::vector<int> raws;
        for (size_t i = 0; i < c.raws.size(); ++i) {
            raws.push_back(rig.range(right_address));
            // Ranging the left one in between shows that the rangings are counted per ranger. A
            // shared count would end a right ranger with three rangings left at its third instead
            // of its fourth.
            EXPECT_EQ(64, rig.range(left_address));
        }
        EXPECT_EQ(c.raws, raws);
        // A ranger that has died no longer answers the probe either, whereas one with a wrong
        // probe keeps giving 5.
        EXPECT_EQ(c.probe_after, rig.rangers.read(right_address, 0));
        EXPECT_EQ(6, rig.rangers.read(left_address, 0));
    }
}

TEST(SimRangers, ScriptGivesEachSideItsReadingsInTurnThenRepeatsTheLast) {
    sim::WorldConfig config = test::quiet_world();
    // Distances in centimetres, left then right, with -1 for no echo. A scripted 617 still gives
    // raw 601, although the same world loses the echo of a wall at 610: the script replaces the
    // measuring.
    config.ranger_script = {{100, 200}, {-1, 50}, {31, 617}};
    RangerRig rig(config);
    const int left_expected[] = {84, 0, 15, 15};
    const int right_expected[] = {184, 34, 601, 601};
    // One round more than the script has entries, so the last round shows the repeat.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(left_expected[i], rig.range(left_address));
        EXPECT_EQ(right_expected[i], rig.range(right_address));
    }
}

TEST(SimRangers, WhatTheRealRangerWouldRejectIsTracedAsAnError) {
    struct Case {
        const char *name;
        bool write;
        int reg;
        int value;
        // 0 in all four cases: the access itself goes through, as the ranger does answer, and the
        // mistake shows only in the trace.
        int result;
        const char *error;
    };
    const Case cases[] = {
        {"result before any ranging", false, 2, 0, 0, "before any ranging"},
        {"register it does not have", false, 7, 0, 0, "does not have"},
        {"unknown command", true, 0, 0x50, 0, "unknown command 0x50"},
        {"write to a result register", true, 2, 0x51, 0, "takes no writes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RangerRig rig;
        int result = c.write ? rig.rangers.write(left_address, c.reg, c.value)
                             : rig.rangers.read(left_address, c.reg);
        EXPECT_EQ(c.result, result);
        EXPECT_TRUE(has_error(rig.trace, "ranger_left", c.error));
        // None of these may start a ranging, not even the range command 0x51 when it goes to
        // register 2.
        EXPECT_TRUE(rig.trace.events("ranging").empty());
    }
}

// The switches with a world of the given pose and switch settings.
struct SwitchRig {
    explicit SwitchRig(const sim::WorldConfig &config = test::quiet_world())
        : world(config, trace), switches(world, trace) {}

    // Sets the mode before the pull, as the modules do. A failing ASSERT leaves only this
    // function, so the calling test goes on and fails at its own checks.
    void set_up(int pin, int pull = Switches::pull_up) {
        ASSERT_EQ(0, switches.pin_mode(pin, Switches::mode_input));
        ASSERT_EQ(0, switches.pull(pin, pull));
    }
    // Front, left, right and back, each set up and read once.
    std::vector<int> read_all() {
        std::vector<int> values;
        // This order has to match the F, L, R, B order of the expected values in the tests.
        for (int pin : {4, 7, 8, 5}) {
            set_up(pin);
            values.push_back(switches.read(pin));
        }
        return values;
    }

    // Built in this order because the world uses the trace and the switches use both.
    sim::Trace trace;
    sim::World world;
    Switches switches;
};

TEST(SimSwitches, EachSwitchReadsZeroWhileClosedAndOneWhileOpen) {
    struct Case {
        const char *name;
        std::string front, left, right, back;
        std::vector<int> values; // F, L, R, B
    };
    const Case cases[] = {
        {"all open", "open", "open", "open", "open", {1, 1, 1, 1}},
        {"front closed", "closed", "open", "open", "open", {0, 1, 1, 1}},
        {"left closed", "open", "closed", "open", "open", {1, 0, 1, 1}},
        {"right closed", "open", "open", "closed", "open", {1, 1, 0, 1}},
        {"back closed", "open", "open", "open", "closed", {1, 1, 1, 0}},
        {"contact far from the wall", "contact", "contact", "contact", "contact", {1, 1, 1, 1}},
        {"closed from the start on", "schedule", "open", "open", "open", {0, 1, 1, 1}},
    };
    // Two rows need a word. "contact" depends on the pose, and the quiet world stands well away
    // from the wall, so all four stay open. "schedule" is set here without times, and its defaults
    // mean closed from the start.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        config.front.mode = c.front;
        config.left_switch.mode = c.left;
        config.right_switch.mode = c.right;
        config.back.mode = c.back;
        SwitchRig rig(config);
        EXPECT_EQ(c.values, rig.read_all());
        EXPECT_EQ(0u, error_count(rig.trace));
    }
}

TEST(SimSwitches, ContactClosesTheSwitchesOfTheCornerOnTheWall) {
    struct Case {
        const char *name;
        double distance_cm;
        double heading_deg;
        std::vector<int> values; // F, L, R, B
    };
    // The bumper is 18 cm ahead of the ranger line and 20 cm wide.
    const Case cases[] = {
        {"square on, a hand's width off", 25, 0, {1, 1, 1, 1}},
        {"square on, bumper on the wall", 18, 0, {0, 0, 0, 1}},
        {"turned left, right corner on the wall", 19.45, 10, {0, 1, 0, 1}},
        {"turned right, left corner on the wall", 19.45, -10, {0, 0, 1, 1}},
        {"turned left, right corner short of it", 19.6, 10, {1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        // Turned by 10 degrees, the leading corner reaches 18 * cos 10° + 10 * sin 10° = 19.46 cm
        // ahead: just on the wall at 19.45 and short of it at 19.6. The other corner reaches 15.99
        // and stays clear. The front switch closes with either corner, the back one with neither.
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        config.distance_cm = c.distance_cm;
        config.heading_deg = c.heading_deg;
        config.front.mode = config.left_switch.mode = config.right_switch.mode = config.back.mode =
            "contact";
        SwitchRig rig(config);
        EXPECT_EQ(c.values, rig.read_all());
    }
}

TEST(SimSwitches, ScheduleClosesAndOpensOnTime) {
    sim::WorldConfig config = test::quiet_world();
    // Closes at 0.1 s and opens again at 0.6 s.
    config.front = {"schedule", 0.1, 0.6};
    SwitchRig rig(config);
    rig.set_up(4);
    // Waits on the trace's own clock and then reads, so it must be called with rising times. The
    // later read times keep at least 0.1 s from each change, because a read may come somewhat
    // late.
    auto read_at = [&](double t) {
        while (rig.trace.now() < t) {
            std::this_thread::sleep_for(5ms);
        }
        return rig.switches.read(4);
    };
    EXPECT_EQ(1, read_at(0));
    EXPECT_EQ(0, read_at(0.25));
    EXPECT_EQ(0, read_at(0.45));
    EXPECT_EQ(1, read_at(0.7));
}

TEST(SimSwitches, BouncingSwitchChattersOnlyWhileTouching) {
    sim::WorldConfig config = test::quiet_world();
    config.front.mode = "bounce";
    config.distance_cm = 18;
    SwitchRig touching(config);
    touching.set_up(4);
    std::vector<int> values;
    for (int i = 0; i < 6; ++i) {
        // The value changes with each read, not with time, so the sequence is exact: closed first,
        // then open, in turn.
        values.push_back(touching.switches.read(4));
    }
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0, 1}), values);

    // Well out of the bumper's 18 cm reach, where the same mode must read a steady 1.
    config.distance_cm = 40;
    SwitchRig clear(config);
    clear.set_up(4);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(1, clear.switches.read(4));
    }
}

TEST(SimSwitches, PinWithoutItsPullUpFloats) {
    struct Case {
        const char *name;
        // Empty means that the call is left out, which is different from making it with a wrong
        // value; the table covers both for the pull.
        std::optional<int> mode;
        std::optional<int> pull;
        const char *error;
    };
    const Case cases[] = {
        {"never set up", std::nullopt, std::nullopt, "never set as an input"},
        {"pull-up but no mode", std::nullopt, Switches::pull_up, "never set as an input"},
        {"input without pull", Switches::mode_input, std::nullopt, "without its pull-up"},
        {"input with pull off", Switches::mode_input, Switches::pull_off, "without its pull-up"},
        {"output with pull-up", 1, Switches::pull_up, "never set as an input"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        // A closed switch reads 0 steadily once the pin is right: both values
        // show that the pin floats.
        config.front.mode = "closed";
        SwitchRig rig(config);
        if (c.mode) {
            rig.switches.pin_mode(4, *c.mode);
        }
        if (c.pull) {
            rig.switches.pull(4, *c.pull);
        }
        std::set<int> seen;
        // The set records which values turned up, not how often. A pin held by a switch or a pull
        // would leave just one in it.
        for (int i = 0; i < 64; ++i) {
            seen.insert(rig.switches.read(4));
        }
        EXPECT_EQ((std::set<int>{0, 1}), seen);
        EXPECT_TRUE(has_error(rig.trace, "switches", c.error));
    }
}

TEST(SimSwitches, PullDownHoldsASwitchPinLowAndIsAnError) {
    SwitchRig rig;
    // An open switch should read 1, but a pull-down holds the pin at 0 as if the switch were
    // closed; hence the error for a pin that has a switch.
    rig.set_up(4, Switches::pull_down);
    rig.set_up(17, Switches::pull_down);
    rig.set_up(18);
    EXPECT_EQ(0, rig.switches.read(4));
    EXPECT_TRUE(has_error(rig.trace, "switches", "pull-down"));
    // Counted after pin 4 has reported its error, so the last check shows that the pins without a
    // switch add none.
    size_t errors = error_count(rig.trace);
    // Pins without a switch follow their pull, which is no mistake.
    EXPECT_EQ(0, rig.switches.read(17));
    EXPECT_EQ(1, rig.switches.read(18));
    EXPECT_EQ(errors, error_count(rig.trace));
}

TEST(SimSwitches, RequestsTheChipCannotCarryOutGiveMinusOne) {
    SwitchRig rig;
    const struct {
        const char *name;
        // Stored as a call to make later, so that each request runs inside the loop, between the
        // two error counts.
        std::function<int()> call;
    } cases[] = {
        {"mode of pin 54", [&] { return rig.switches.pin_mode(54, 0); }},
        {"mode of pin -1", [&] { return rig.switches.pin_mode(-1, 0); }},
        {"pull of pin 54", [&] { return rig.switches.pull(54, Switches::pull_up); }},
        {"pull value 3", [&] { return rig.switches.pull(4, 3); }},
        {"read of pin 54", [&] { return rig.switches.read(54); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one rig and its errors add up, so each is measured against the count
        // just before it: exactly one more.
        size_t errors = error_count(rig.trace);
        EXPECT_EQ(-1, c.call());
        EXPECT_EQ(errors + 1, error_count(rig.trace));
    }
}

TEST(SimSwitches, ResetGivesThePinsBackUnconfigured) {
    SwitchRig rig;
    rig.set_up(4);
    EXPECT_EQ(1, rig.switches.read(4));
    EXPECT_EQ(0u, error_count(rig.trace));
    rig.switches.reset();
    // The value is ignored because a pin that is not set up floats and may read either way; the
    // error is what proves the reset.
    rig.switches.read(4);
    EXPECT_TRUE(has_error(rig.trace, "switches", "never set as an input"));
}

TEST(SimSwitches, EveryAccessIsTraced) {
    SwitchRig rig;
    rig.set_up(7);
    rig.switches.read(7);
    auto events = rig.trace.events("gpio");
    ASSERT_EQ(3u, events.size());
    // Input is 0, pull-up is 2, and the open switch reads 1. The three must appear in the order
    // they were made, each with its pin.
    const struct {
        const char *op;
        int value;
    } expected[] = {{"mode", 0}, {"pull", 2}, {"read", 1}};
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].op, events[i]["op"]);
        EXPECT_EQ(7, events[i]["pin"]);
        EXPECT_EQ(expected[i].value, events[i]["value"]);
    }
}

// One raw connection to the device server, speaking its text lines.
class Client {
  public:
    explicit Client(const std::string &path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed first, so that copying at most one byte less than the field leaves the path
        // terminated.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Kept instead of checked here, because one test expects the connection to fail.
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // A server that says nothing makes recv give up after five seconds, and ask() then returns
        // "" instead of hanging the test.
        timeval limit = {5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { hang_up(); }
    // A copy would share the descriptor, and both destructors would close it.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return connected_; }

    // Adds no newline, so a test can send an unfinished line. MSG_NOSIGNAL keeps a connection the
    // server has closed from killing the test with SIGPIPE.
    void send_raw(const std::string &bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // The reply to one request line, or "" when the server closed or said nothing.
    std::string ask(const std::string &line) {
        std::string request = line + "\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            return "";
        }
        std::string reply;
        char c;
        // Reads one byte at a time so that nothing beyond this reply's newline is taken from the
        // stream. A reply cut off before its newline counts as none.
        while (recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') {
                return reply;
            }
            reply += c;
        }
        return "";
    }

    // May be called more than once: the descriptor is set to -1 after closing, so the destructor
    // does not close it again.
    void hang_up() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(SimDeviceServer, AnswersGpioAndI2cRequestsFromTheDevices) {
    sim::WorldConfig config = test::quiet_world();
    config.left_switch.mode = "closed";
    test::DeviceSim sim(config);
    Client gpio(sim.socket());
    Client ranger(sim.socket());
    ASSERT_TRUE(gpio.connected());
    // Holds references, because the requests go over two connections, one set up for GPIO and one
    // for a ranger. Numbers are decimal: 117 is the left ranger's 0x75 and 81 the range command
    // 0x51. Pin 7 reads 0 as its switch is closed, pin 8 reads 1.
    const struct {
        Client &client;
        const char *request;
        const char *reply;
    } exchanges[] = {
        {gpio, "gpio_setup", "0"},   {gpio, "pin_mode 7 0", "0"},
        {gpio, "pull 7 2", "0"},     {gpio, "pin_read 7", "0"},
        {gpio, "pin_mode 8 0", "0"}, {gpio, "pull 8 2", "0"},
        {gpio, "pin_read 8", "1"},   {ranger, "i2c_setup 117", "0"},
        {ranger, "i2c_read 0", "6"}, {ranger, "i2c_write 0 81", "0"},
    };
    for (const auto &e : exchanges) {
        SCOPED_TRACE(e.request);
        EXPECT_EQ(e.reply, e.client.ask(e.request));
    }
    // The last exchange started a ranging, and reading the result before it is done would give -1
    // and an error.
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ("0", ranger.ask("i2c_read 2"));
    EXPECT_EQ("64", ranger.ask("i2c_read 3"));
    EXPECT_TRUE(sim.trace().events("error").empty());
    auto events = sim.trace().events();
    auto opens = test::indexed(events, "i2c_open");
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ(117, opens[0]["addr"]);
    EXPECT_EQ(1u, test::indexed(events, "gpio_open").size());
}

TEST(SimDeviceServer, RefusesWhatTheProtocolDoesNotKnow) {
    struct Case {
        // Decides what kind of connection the request meets: none set up yet, GPIO, or a ranger.
        const char *setup; // sent first, or null
        const char *request;
    };
    const Case cases[] = {
        {nullptr, "frobnicate"},
        {nullptr, ""},
        {nullptr, "pin_read 4"},
        {nullptr, "i2c_read 0"},
        {nullptr, "i2c_setup 128"},
        {nullptr, "i2c_setup -1"},
        {nullptr, "i2c_setup 0x75"},
        {nullptr, "gpio_setup 1"},
        {"gpio_setup", "gpio_setup"},
        {"gpio_setup", "i2c_read 0"},
        {"gpio_setup", "pin_read"},
        {"gpio_setup", "pin_read 4 5"},
        {"i2c_setup 117", "i2c_setup 118"},
        {"i2c_setup 117", "pin_read 4"},
        {"i2c_setup 117", "i2c_read 256"},
        {"i2c_setup 117", "i2c_write 0 -1"},
    };
    test::DeviceSim sim;
    // The refusals cover unknown and empty requests, use before set-up, a second set-up, requests
    // for the other kind of device, a wrong number of arguments, and numbers out of range or not
    // decimal. For example 128 is refused as an address and 256 as a register.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.setup ? c.setup : "-") + " / " + c.request);
        // A new connection for each case, since what is set up belongs to the connection; the
        // simulator and its list of errors are shared.
        Client client(sim.socket());
        if (c.setup != nullptr) {
            ASSERT_EQ("0", client.ask(c.setup));
        }
        size_t errors = sim.trace().events("error").size();
        EXPECT_EQ("-1", client.ask(c.request));
        auto after = sim.trace().events("error");
        ASSERT_EQ(errors + 1, after.size());
        // The error is the server's own: the request was turned away there and not by the switches
        // or a ranger.
        EXPECT_EQ("device_server", after.back()["device"]);
        // The connection stays usable after a refusal.
        EXPECT_EQ("-1", client.ask("frobnicate"));
    }
}

TEST(SimDeviceServer, TracesClosedConnectionsAndDropsOverlongLines) {
    test::DeviceSim sim;
    {
        // The client hangs up at the end of this block, which is what the closing event below
        // comes from.
        Client ranger(sim.socket());
        ASSERT_EQ("0", ranger.ask("i2c_setup 118"));
    }
    // The server notices the hang-up in its own time, so the test waits for the event. This was
    // the simulator's first connection, hence number 1.
    EXPECT_TRUE(sim.wait_for([](const nlohmann::json &e) {
        return e["ev"] == "i2c_close" && e["addr"] == 118 && e["conn"] == 1;
    }));
    Client talker(sim.socket());
    // 200 bytes without a newline, more than the server accepts as one line. It reports the error
    // and gives up the connection, so the valid request that follows gets no reply.
    talker.send_raw(std::string(200, 'x'));
    EXPECT_TRUE(sim.wait_for([](const nlohmann::json &e) {
        return e["ev"] == "error" &&
               e["what"].get<std::string>().find("longer") != std::string::npos;
    }));
    EXPECT_EQ("", talker.ask("gpio_setup"));
}

TEST(SimDeviceServer, NewGpioUserGetsThePinsUnconfigured) {
    test::DeviceSim sim;
    Client first(sim.socket());
    ASSERT_EQ("0", first.ask("gpio_setup"));
    ASSERT_EQ("0", first.ask("pin_mode 4 0"));
    ASSERT_EQ("0", first.ask("pull 4 2"));
    ASSERT_EQ("1", first.ask("pin_read 4"));
    Client second(sim.socket());
    // The first user is still connected and had pin 4 working. The new set-up alone takes the pins
    // back to unconfigured, as Switches::reset does.
    ASSERT_EQ("0", second.ask("gpio_setup"));
    // The reply is ignored, since a floating pin may give either value.
    second.ask("pin_read 4");
    EXPECT_TRUE(has_error(sim.trace(), "switches", "never set as an input"));
}

TEST(SimDeviceServer, StoppedServerTakesNoConnections) {
    test::DeviceSim sim;
    Client before(sim.socket());
    ASSERT_EQ("0", before.ask("gpio_setup"));
    sim.stop();
    // A connection made before the stop gets no more replies either.
    EXPECT_EQ("", before.ask("pin_read 4"));
    EXPECT_FALSE(Client(sim.socket()).connected());
    // The socket's file has to be gone as well, not just unanswered.
    EXPECT_NE(0, access(sim.socket().c_str(), F_OK));
}

} // namespace
