// The wheels' errors: scale, dead band, slip and the ramp to speed, each
// giving what its definition says.
#include "sim/world.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using sim::Motion;

// Square on, 80 cm out, on wheels fast enough that a run is over in
// hundredths of a second.
sim::WorldConfig fast_world() {
    // At 2000 cm/s the longest straight run of the scale table, 51.5 cm, takes about 26 ms.
    sim::WorldConfig config = sim::ideal_wheels({});
    config.distance_cm = 80;
    config.heading_deg = 0;
    config.lateral_cm = 0;
    config.straight_cm_per_s = 2000;
    config.rotate_deg_per_s = 2000;
    return config;
}

// Polls until the wheels stand still. The 5 second deadline turns a run that never ends into a
// failed expectation instead of a hang, and because EXPECT does not abort, the pose is returned
// even then.
sim::Pose run_to_end(sim::World &world) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (world.motion() != Motion::none && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(Motion::none, world.motion());
    return world.pose();
}

TEST(Wheels, ARunCoversItsAmountTimesTheScaleError) {
    struct Case {
        const char *name;
        Motion kind;
        int amount;
        double straight_scale, rotate_scale, dead_cm, dead_deg;
        // Signed like the amount: driving towards the wall is positive and lowers y_cm, backing
        // off is negative and raises it.
        double covered; // cm towards the wall, or degrees turned
    };
    // Covered is amount * (1 + scale error): 50 * 1.03 = 51.5 and -30 * 1.03 = -30.9. An amount
    // equal to the dead band moves nothing, while a larger one counts in full rather than less the
    // band: 2 * 1.03 = 2.06. The 10 degree row also sets a straight error, to show that only the
    // rotation error applies to a turn: 10 * 0.95 = 9.5.
    const Case cases[] = {
        {"50 cm, 3 % long", Motion::straight, 50, 0.03, 0, 0, 0, 51.5},
        {"50 cm, 4 % short", Motion::straight, 50, -0.04, 0, 0, 0, 48},
        {"30 cm back, 3 % long", Motion::straight, -30, 0.03, 0, 0, 0, -30.9},
        {"ideal 20 cm", Motion::straight, 20, 0, 0, 0, 0, 20},
        {"1 cm inside a 1 cm dead band", Motion::straight, 1, 0.03, 0, 1, 0, 0},
        {"-1 cm inside a 1 cm dead band", Motion::straight, -1, 0.03, 0, 1, 0, 0},
        {"2 cm outside a 1 cm dead band", Motion::straight, 2, 0.03, 0, 1, 0, 2.06},
        {"10 deg, 5 % short", Motion::rotate, 10, 0.03, -0.05, 0, 0, 9.5},
        {"-5 deg, 2 % long", Motion::rotate, -5, 0, 0.02, 0, 0, -5.1},
        {"1 deg inside a 1 deg dead band", Motion::rotate, 1, 0, 0.02, 0, 1, 0},
        {"5 deg outside a 1 deg dead band", Motion::rotate, 5, 0, 0, 0, 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = fast_world();
        config.straight_scale_error = c.straight_scale;
        config.rotate_scale_error = c.rotate_scale;
        config.dead_band_cm = c.dead_cm;
        config.dead_band_deg = c.dead_deg;
        sim::Trace trace;
        sim::World world(config, trace);
        if (c.kind == Motion::straight) {
            world.straight(20, c.amount);
        } else {
            world.rotate(10, c.amount);
        }
        sim::Pose end = run_to_end(world);
        if (c.kind == Motion::straight) {
            // The run starts 80 cm out and square on, so a straight run may change only y_cm and a
            // turn only the heading.
            EXPECT_NEAR(80 - c.covered, end.y_cm, 1e-9);
            EXPECT_NEAR(0, end.heading_deg, 1e-9);
        } else {
            EXPECT_NEAR(c.covered, end.heading_deg, 1e-9);
            EXPECT_NEAR(80, end.y_cm, 1e-9);
        }
        // A run swallowed by the dead band must still leave one motion event, with a travel of 0.
        auto motions = trace.events("motion");
        ASSERT_EQ(1u, motions.size());
        EXPECT_NEAR(c.covered, motions[0]["travel"].get<double>(), 1e-9);
    }
}

// Issues sixteen runs without waiting for any to finish, and reads the travels from the trace
// rather than from poses. Amounts are 10 throughout, alternately cm and degrees, so all travels
// can be compared with each other.
std::vector<double> travels(unsigned seed, double slip) {
    sim::WorldConfig config = fast_world();
    config.seed = seed;
    config.slip = slip;
    sim::Trace trace;
    sim::World world(config, trace);
    for (int i = 0; i < 8; ++i) {
        world.straight(20, 10);
        world.rotate(10, 10);
    }
    std::vector<double> out;
    for (const auto &motion : trace.events("motion")) {
        out.push_back(motion["travel"].get<double>());
    }
    return out;
}

TEST(Wheels, SlipIsDrawnPerRunFromTheSeed) {
    std::vector<double> first = travels(7, 0.05);
    ASSERT_EQ(16u, first.size());
    EXPECT_EQ(first, travels(7, 0.05)) << "the same seed gives the same runs";
    EXPECT_NE(first, travels(8, 0.05)) << "another seed, other runs";
    double low = first[0], high = first[0];
    for (double travel : first) {
        // The margin is 10 * 0.05 * 5 = 2.5, so travels from 7.5 to 12.5 pass.
        EXPECT_NEAR(10, travel, 10 * 0.05 * 5) << "within five standard deviations";
        low = std::min(low, travel);
        high = std::max(high, travel);
    }
    // One slip factor shared by the whole world would make this difference zero.
    EXPECT_GT(high - low, 0.1) << "every run draws its own slip";
    EXPECT_EQ(std::vector<double>(16, 10.0), travels(7, 0)) << "no slip, no spread";
}

TEST(Wheels, ARunFromStandstillTakesOneRampMoreThanAtFullSpeed) {
    struct Case {
        const char *name;
        double distance, speed, ramp_s, start_speed;
        double duration;
    };
    // Up to speed and down again cover speed * ramp_s between them: a run
    // long enough to cruise lasts distance / speed + ramp_s.
    const Case cases[] = {
        {"no ramp", 40, 40, 0, 0, 1.0},
        {"40 cm at 40 cm/s, 0.5 s ramp", 40, 40, 0.5, 0, 1.5},
        {"already at speed", 40, 40, 0.5, 40, 1.25},
        {"too short for full speed", 2, 40, 0.5, 0, 2 * std::sqrt(2 / 80.0)},
        {"nothing to cover", 0, 40, 0.5, 0, 0},
    };
    // A 0.5 s ramp to 40 cm/s means 80 cm/s². Already at speed, only braking remains: 10 cm in 0.5
    // s, after 30 cm of cruising in 0.75 s, gives 1.25 s. The 2 cm run speeds up for 1 cm, which
    // takes sqrt(2 / 80) s, and brakes for as long again without reaching 40 cm/s.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Ramp ramp(c.distance, c.speed, c.ramp_s, c.start_speed);
        EXPECT_NEAR(c.duration, ramp.duration(), 1e-9);
        EXPECT_NEAR(c.distance, ramp.covered(ramp.duration()), 1e-9);
        EXPECT_NEAR(0, ramp.covered(0), 1e-9);
        // The end counts as standing, even without a ramp, where the speed drops from 40 to 0 at
        // once.
        EXPECT_NEAR(0, ramp.speed(ramp.duration()), 1e-9);
        double previous = 0;
        for (int i = 1; i <= 100; ++i) {
            double now = ramp.covered(ramp.duration() * i / 100);
            // The small allowance absorbs rounding between neighbouring samples; a zero-length run
            // samples time 0 throughout.
            EXPECT_GE(now + 1e-12, previous) << "never backwards";
            previous = now;
        }
    }
    // At 0.25 s the run is halfway up the ramp, with 2.5 cm covered at 20 cm/s; 0.75 s lies in the
    // cruise between 0.5 s and 1.0 s.
    sim::Ramp ramp(40, 40, 0.5, 0);
    EXPECT_NEAR(0.5 * 80 * 0.25 * 0.25, ramp.covered(0.25), 1e-9) << "80 cm/s² from standstill";
    EXPECT_NEAR(20, ramp.speed(0.25), 1e-9);
    EXPECT_NEAR(40, ramp.speed(0.75), 1e-9);
}

TEST(Wheels, TheWorldsRunLastsItsRampedTime) {
    sim::WorldConfig config = fast_world();
    config.straight_cm_per_s = 40;
    config.ramp_s = 0.1;
    sim::Trace trace;
    sim::World world(config, trace);
    world.straight(20, 4); // 0.1 s at 40 cm/s, 0.1 s more for the ramp
    auto motions = trace.events("motion");
    ASSERT_EQ(1u, motions.size());
    EXPECT_NEAR(0.2, motions[0]["duration_s"].get<double>(), 1e-9);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sim::Pose early = world.pose();
    EXPECT_EQ(Motion::straight, world.motion());
    // Full speed from the start would give 80 - 2 = 78. At 400 cm/s² the ramp covers only 0.5 cm
    // in 50 ms, so y_cm is near 79.5. It reaches 78 after 0.1 s, so the pose has to be read before
    // then.
    EXPECT_GT(early.y_cm, 80 - 40 * 0.05) << "slower than full speed while it speeds up";
    EXPECT_NEAR(76, run_to_end(world).y_cm, 1e-9);
}

// What a camera drawn ahead relies on: the pose a run is seen to end in is
// exactly the one told while it ran, for runs with slip and scale errors.
TEST(Wheels, ARunEndsExactlyWhereItWasToldToEnd) {
    sim::WorldConfig config = fast_world();
    config.straight_cm_per_s = 100;
    config.rotate_deg_per_s = 100;
    config.straight_scale_error = 0.03;
    config.rotate_scale_error = -0.05;
    sim::Trace trace;
    sim::World world(config, trace);
    EXPECT_FALSE(world.run_end_pose()) << "standing";
    // The world is not reset between runs: the first turn leaves the heading at 9.5 degrees, so
    // the -7 cm run goes obliquely and x_cm is put to the test too.
    for (int amount : {10, -7}) {
        for (bool straight : {true, false}) {
            SCOPED_TRACE(std::to_string(amount) + (straight ? " cm" : " deg"));
            if (straight) {
                world.straight(20, amount);
            } else {
                world.rotate(10, amount);
            }
            // Ask while the run is under way, because a standing world gives no end pose. The
            // comparisons below are exact on purpose: a tolerance would hide a told pose that is
            // computed differently from the final one.
            std::optional<sim::Pose> told = world.run_end_pose();
            ASSERT_TRUE(told);
            sim::Pose end = run_to_end(world);
            EXPECT_EQ(told->x_cm, end.x_cm);
            EXPECT_EQ(told->y_cm, end.y_cm);
            EXPECT_EQ(told->heading_deg, end.heading_deg);
            EXPECT_FALSE(world.run_end_pose());
        }
    }
}

} // namespace
