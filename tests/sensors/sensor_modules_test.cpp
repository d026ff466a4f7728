// The switch and ranger modules, each run in a fresh process (sensor_steps)
// on the simulated devices: their printed lines, their results and what the
// devices saw.
#include "tests/sensors/device_sim.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Names of the two helper programs that test::helper_path turns into paths. The first prints three
// values for io_get_sw and the second four, so expected lines and pin lists depend on which one a
// case runs.
const char three[] = "sensor_steps";
const char four[] = "sensor_steps_four";

// What one run leaves for the checks. The lines are cut from standard output alone; diagnostics
// are looked up in result.err.
struct StepsRun {
    test::ProcessResult result;
    Lines lines;
    std::vector<json> events; // the simulator's whole trace once the program ended
};

// ROBOT_SIM tells the program which simulator socket to use. The timeout is far above what the
// longest step list here needs: 18 rangings of 50 ms each, about one second.
test::ProcessOptions robot_sim(const std::string &socket) {
    test::ProcessOptions options;
    options.env = {{"ROBOT_SIM", socket}};
    options.timeout = std::chrono::seconds(20);
    return options;
}

// Passes one argument per step to a single process, so what an open stores is still there for a
// later reading step. The trace belongs to the simulator, not to the run, which is why the cases
// below each build a new DeviceSim before calling this.
StepsRun run_steps(test::DeviceSim &sim, const std::string &program, const Lines &steps,
                   const test::ProcessOptions &options) {
    Lines argv = {test::helper_path(program)};
    argv.insert(argv.end(), steps.begin(), steps.end());
    StepsRun run;
    run.result = test::run_process(argv, options);
    run.lines = test::lines_of(run.result.out);
    // Taken after run_process has returned, so the accesses made by the steps are in it.
    run.events = sim.trace().events();
    return run;
}

// The usual case, with the program connected to the running simulator.
StepsRun run_steps(test::DeviceSim &sim, const std::string &program, const Lines &steps) {
    return run_steps(sim, program, steps, robot_sim(sim.socket()));
}

// Where no device answers: a simulator socket nobody listens on, or no
// simulator at all, so that the kernel backend looks for the real devices.
test::ProcessOptions without_devices(test::DeviceSim &sim, bool no_simulator) {
    // Starts from a socket path that is set but dead: the program then tries the simulator and
    // cannot reach it.
    test::ProcessOptions options = robot_sim(sim.dead_socket());
    if (no_simulator) {
        // Both steps are needed. Clearing env drops the entry robot_sim has just added, and
        // unset_env keeps the child from inheriting a ROBOT_SIM set in the shell that runs the
        // tests.
        options.env.clear();
        options.unset_env = {"ROBOT_SIM"};
    }
    return options;
}

// Picks the events of one kind. Each keeps an "i" that can be compared across kinds, which is how
// the tests show that one thing happened before another.
std::vector<json> of(const std::vector<json> &events, const std::string &ev) {
    return test::indexed(events, ev);
}

// F_OK asks for presence, not permission. Tests use it to pass over a "no device" case on a
// machine that does have the device.
bool exists(const char *path) {
    return access(path, F_OK) == 0;
}

// Takes the modes in the order the modules print them: front, left, right, back. All four are
// plain strings, so two swapped arguments still compile and only the expected values would tell.
sim::WorldConfig with_switches(const std::string &front, const std::string &left,
                               const std::string &right, const std::string &back) {
    sim::WorldConfig config = test::quiet_world();
    config.front.mode = front;
    config.left_switch.mode = left;
    config.right_switch.mode = right;
    config.back.mode = back;
    return config;
}

TEST(SwitchModule, PrintsAndStoresEverySwitchInBothVariants) {
    struct Case {
        const char *name;
        const char *program;
        sim::WorldConfig world;
        std::string line;
        std::string result;
    };
    // Lines are compared to the last blank: the three-switch line ends in a space after R, and the
    // four-switch line goes on from there with " B=1". The back switch closed changes nothing in
    // the three-switch program, as that one has no column for it.
    const Case cases[] = {
        {"three, all open", three, with_switches("open", "open", "open", "open"), "F=1  L=1   R=1 ",
         "1 1 1"},
        {"three, front closed", three, with_switches("closed", "open", "open", "open"),
         "F=0  L=1   R=1 ", "0 1 1"},
        {"three, left closed", three, with_switches("open", "closed", "open", "open"),
         "F=1  L=0   R=1 ", "1 0 1"},
        {"three, right closed", three, with_switches("open", "open", "closed", "open"),
         "F=1  L=1   R=0 ", "1 1 0"},
        {"three, back closed is not read", three, with_switches("open", "open", "open", "closed"),
         "F=1  L=1   R=1 ", "1 1 1"},
        {"four, all open", four, with_switches("open", "open", "open", "open"),
         "F=1  L=1   R=1  B=1", "1 1 1 1"},
        {"four, back closed", four, with_switches("open", "open", "open", "closed"),
         "F=1  L=1   R=1  B=0", "1 1 1 0"},
        {"four, front and right closed", four, with_switches("closed", "open", "closed", "open"),
         "F=0  L=1   R=0  B=1", "0 1 0 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::DeviceSim sim(c.world);
        StepsRun run = run_steps(sim, c.program, {"io_open", "io_get_sw"});
        EXPECT_EQ(0, run.result.exit_code);
        // The module's own line and the values it stored are checked separately. With the front
        // closed, "F=0  L=1   R=1 " comes from the module and "io_get_sw -> 0 1 1" from the
        // helper's variables, which start at -9 and would show it if one were left unwritten.
        EXPECT_EQ((Lines{"GPIO opened", "io_open -> 0", c.line, "io_get_sw -> " + c.result}),
                  run.lines);
        // A pin read without its set-up floats and could give the right value by chance; the
        // simulator reports that as an error, so the trace has to be free of them.
        EXPECT_TRUE(of(run.events, "error").empty());
    }
}

// Compares the complete list of accesses, so an extra, missing or reordered one fails. Setting up
// pin by pin (mode 4, pull 4, mode 7) would fail too, as would a second set-up before the second
// reading.
TEST(SwitchModule, SetsEveryModeThenEveryPullUpThenReadsInPinOrder) {
    using Access = std::tuple<std::string, int, int>;
    struct Case {
        const char *program;
        std::vector<int> pins;
    };
    // Front, left and right are pins 4, 7 and 8; the back switch, pin 5, comes last although its
    // number is lower.
    const Case cases[] = {{three, {4, 7, 8}}, {four, {4, 7, 8, 5}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        test::DeviceSim sim;
        StepsRun run = run_steps(sim, c.program, {"io_open", "io_get_sw", "io_get_sw"});
        // Input (0), pull-up (2), then two reads of open switches (1).
        const std::pair<const char *, int> rounds[] = {
            {"mode", 0}, {"pull", 2}, {"read", 1}, {"read", 1}};
        std::vector<Access> expected;
        // The operation is the outer loop and the pin the inner one. Three pins give mode 4, 7, 8,
        // then pull 4, 7, 8, then two rounds of reads: 12 accesses, and 16 with four pins.
        for (const auto &[op, value] : rounds) {
            for (int pin : c.pins) {
                expected.emplace_back(op, pin, value);
            }
        }
        std::vector<Access> seen;
        for (const json &event : of(run.events, "gpio")) {
            seen.emplace_back(event["op"], event["pin"], event["value"]);
        }
        EXPECT_EQ(expected, seen);
        auto opens = of(run.events, "gpio_open");
        // Two io_get_sw calls share the one set-up made by io_open. This has to stop the test on
        // failure because opens[0] is used next.
        ASSERT_EQ(1u, opens.size());
        EXPECT_LT(opens[0]["i"], of(run.events, "gpio")[0]["i"]);
    }
}

TEST(SwitchModule, EachCallReadsTheSwitchesAfresh) {
    sim::WorldConfig config = test::quiet_world();
    // Closes at time 0 and has no opening time, so the front reads 0 in all three calls.
    config.front = {"schedule", 0, std::nullopt};
    // A bouncing switch that touches gives 0, 1, 0 on successive reads. A module that kept its
    // first values would repeat the first line instead.
    config.right_switch.mode = "bounce";
    config.distance_cm = 18; // bumper on the wall: the right switch chatters
    test::DeviceSim sim(config);
    StepsRun run = run_steps(sim, three, {"io_open", "io_get_sw", "io_get_sw", "io_get_sw"});
    EXPECT_EQ(
        (Lines{"GPIO opened", "io_open -> 0", "F=0  L=1   R=0 ", "io_get_sw -> 0 1 0",
               "F=0  L=1   R=1 ", "io_get_sw -> 0 1 1", "F=0  L=1   R=0 ", "io_get_sw -> 0 1 0"}),
        run.lines);
}

TEST(SwitchModule, FailedGpioSetUpPrintsOnlyItsLine) {
    struct Case {
        const char *name;
        const char *program;
        bool unset; // else a dead simulator socket
    };
    // The two ways to fail go through different backends, the simulator's and the kernel's, and
    // must look the same to the caller.
    const Case cases[] = {{"three, dead socket", three, false},
                          {"four, dead socket", four, false},
                          {"three, no GPIO chip", three, true},
                          {"four, no GPIO chip", four, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With ROBOT_SIM unset the program would open the real chip here and the set-up could
        // succeed, so the case is passed over.
        if (c.unset && exists("/dev/gpiochip0")) {
            continue;
        }
        test::DeviceSim sim;
        test::ProcessOptions options = without_devices(sim, c.unset);
        StepsRun run = run_steps(sim, c.program, {"io_open"}, options);
        // The helper prints a module's -1 as a result and still exits with 0; it keeps exit code 2
        // for a step it does not know.
        EXPECT_EQ(0, run.result.exit_code);
        EXPECT_EQ((Lines{"failed to open GPIO", "io_open -> -1"}), run.lines);
        // Some diagnostic has to reach standard error, but its wording is left open.
        EXPECT_FALSE(run.result.err.empty());
        EXPECT_TRUE(of(run.events, "gpio_open").empty());
    }
}

// Opening reads register 0 and accepts 6. An absent ranger gives no answer and a wrong_probe one
// gives 5; both end in the same line and -1, and neither side's failure changes the other's
// result.
TEST(RangerModule, OpenProbesEachRangerAndPrintsOneLine) {
    struct Case {
        const char *name;
        std::string left_fault;
        std::string right_fault;
        Lines lines;
    };
    const Case cases[] = {
        {"both present",
         "none",
         "none",
         {"USS_L opened", "uss_open_l -> 0", "USS_R opened", "uss_open_r -> 0"}},
        {"left absent",
         "absent",
         "none",
         {"failed to open USS_L", "uss_open_l -> -1", "USS_R opened", "uss_open_r -> 0"}},
        {"right absent",
         "none",
         "absent",
         {"USS_L opened", "uss_open_l -> 0", "failed to open USS_R", "uss_open_r -> -1"}},
        {"left gives probe 5",
         "wrong_probe",
         "none",
         {"failed to open USS_L", "uss_open_l -> -1", "USS_R opened", "uss_open_r -> 0"}},
        {"both wrong",
         "wrong_probe",
         "absent",
         {"failed to open USS_L", "uss_open_l -> -1", "failed to open USS_R", "uss_open_r -> -1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        config.left.fault = c.left_fault;
        config.right.fault = c.right_fault;
        test::DeviceSim sim(config);
        StepsRun run = run_steps(sim, three, {"uss_open_l", "uss_open_r"});
        EXPECT_EQ(c.lines, run.lines);
        // Set-up at 0x75 then 0x76, each probed once at register 0; no ranging.
        auto opens = of(run.events, "i2c_open");
        // Two openings are expected in all the cases, even for an absent ranger: taking the
        // address succeeds and it is the probe read that fails.
        ASSERT_EQ(2u, opens.size());
        EXPECT_EQ(0x75, opens[0]["addr"]);
        EXPECT_EQ(0x76, opens[1]["addr"]);
        auto accesses = of(run.events, "i2c");
        ASSERT_EQ(2u, accesses.size());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(opens[i]["addr"], accesses[i]["addr"]);
            EXPECT_EQ("read", accesses[i]["op"]);
            EXPECT_EQ(0, accesses[i]["reg"]);
        }
        EXPECT_TRUE(of(run.events, "ranging").empty());
    }
}

TEST(RangerModule, OpenWithoutASimulatorOrBusFails) {
    struct Case {
        const char *name;
        bool unset; // else a dead simulator socket
    };
    const Case cases[] = {{"dead socket", false}, {"no I2C bus", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A real bus would be opened here once ROBOT_SIM is unset, so this case runs only where
        // there is none.
        if (c.unset && exists("/dev/i2c-1")) {
            continue;
        }
        test::DeviceSim sim;
        test::ProcessOptions options = without_devices(sim, c.unset);
        // The reading after the failed openings has to give -1 as well, without a line of its own
        // from the module.
        StepsRun run = run_steps(sim, three, {"uss_open_l", "uss_open_r", "uss_get_l"}, options);
        EXPECT_EQ(0, run.result.exit_code);
        EXPECT_EQ((Lines{"failed to open USS_L", "uss_open_l -> -1", "failed to open USS_R",
                         "uss_open_r -> -1", "uss_get_l -> -1"}),
                  run.lines);
        EXPECT_FALSE(run.result.err.empty());
    }
}

// Checks both ends of the accepted range on each side of the limit: raw 15 is refused and 16 kept,
// 600 kept and 601 refused. A kept value comes back with the 16 added again, so a script of 316 cm
// is raw 300 and reads 316.
TEST(RangerModule, ReadingKeepsRawSixteenToSixHundredAndAddsSixteen) {
    struct Case {
        const char *name;
        int script_cm; // what the ranger measures: raw = this - 16, -1 no echo
        int reading;
    };
    // Raw 984 is 3 * 256 + 216. A module that ignored the high byte would see 216, which is in
    // range, and report 232; likewise raw 300 would shrink to 44 and read 60.
    const Case left[] = {
        {"raw 15", 31, -1},    {"raw 16", 32, 32},   {"raw 300", 316, 316},
        {"raw 600", 616, 616}, {"raw 601", 617, -1}, {"raw 0", 16, -1},
        {"no echo", -1, -1},   {"raw 64", 80, 80},   {"raw 984, high byte 3", 1000, -1},
    };
    // The right ranger measures something else each time, to tell the two apart.
    const std::pair<int, int> right[] = {{100, 100}, {617, -1}, {32, 32}, {200, 200}, {31, -1},
                                         {600, 600}, {80, 80},  {-1, -1}, {50, 50}};
    // The two tables are paired by index, so a row added to one needs its partner in the other.
    static_assert(std::size(left) == std::size(right));
    const size_t count = std::size(left);
    sim::WorldConfig config = test::quiet_world();
    Lines steps = {"uss_open_l", "uss_open_r"};
    for (size_t i = 0; i < count; ++i) {
        // Each script entry serves one ranging per side. Asking left and right once per entry
        // keeps both at the same row.
        config.ranger_script.emplace_back(left[i].script_cm, right[i].first);
        steps.insert(steps.end(), {"uss_get_l", "uss_get_r"});
    }
    test::DeviceSim sim(config);
    StepsRun run = run_steps(sim, three, steps);
    // The two openings print two lines each, the module's and the helper's; a reading prints one.
    // Nine rows give 4 + 18 = 22 lines, with row i at 4 + 2i for the left and 5 + 2i for the
    // right.
    ASSERT_EQ(4 + 2 * count, run.lines.size());
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(left[i].name);
        EXPECT_EQ("uss_get_l -> " + std::to_string(left[i].reading), run.lines[4 + 2 * i]);
        EXPECT_EQ("uss_get_r -> " + std::to_string(right[i].second), run.lines[5 + 2 * i]);
    }
    EXPECT_TRUE(of(run.events, "error").empty());
}

TEST(RangerModule, RangingWaitsFiftyMillisecondsThenReadsLowThenHighByte) {
    sim::WorldConfig config = test::quiet_world();
    // Left is raw 300, which needs both bytes, and right is raw 64, whose high byte is 0.
    config.ranger_script = {{316, 80}};
    test::DeviceSim sim(config);
    StepsRun run = run_steps(sim, three, {"uss_open_l", "uss_open_r", "uss_get_l", "uss_get_r"});
    EXPECT_EQ((Lines{"USS_L opened", "uss_open_l -> 0", "USS_R opened", "uss_open_r -> 0",
                     "uss_get_l -> 316", "uss_get_r -> 80"}),
              run.lines);
    auto accesses = of(run.events, "i2c");
    // Two probes, then three accesses for each of the two rangings: the command and two result
    // bytes.
    ASSERT_EQ(8u, accesses.size());
    struct Access {
        int addr;
        const char *op;
        int reg;
        int value;
    };
    // Raw 300 is 0x012C: high byte 1, low byte 0x2C.
    const Access expected[] = {{0x75, "write", 0, 0x51}, {0x75, "read", 3, 0x2C},
                               {0x75, "read", 2, 1},     {0x76, "write", 0, 0x51},
                               {0x76, "read", 3, 64},    {0x76, "read", 2, 0}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        // Steps over the two probes, which come first.
        const json &seen = accesses[2 + i];
        EXPECT_EQ(expected[i].addr, seen["addr"]);
        EXPECT_EQ(expected[i].op, seen["op"]);
        EXPECT_EQ(expected[i].reg, seen["reg"]);
        EXPECT_EQ(expected[i].value, seen["value"]);
    }
    // Accesses 2 and 5 are the range commands, left and right; the one after each is its first
    // result read.
    for (size_t start : {2u, 5u}) {
        double waited = accesses[start + 1]["t"].get<double>() - accesses[start]["t"].get<double>();
        // The times are the simulator's, taken as requests reach it, so the gap may come out a
        // little under the program's own wait. There is no upper limit, since a busy machine can
        // stretch it.
        EXPECT_GE(waited, 0.049) << "at access " << start;
    }
    EXPECT_TRUE(of(run.events, "error").empty());
}

TEST(RangerModule, ReadingsAreEachRangersDistanceFromTheWallWhenTurned) {
    sim::WorldConfig config = test::quiet_world();
    // The rangers sit 6.5 cm either side of the middle, and 6.5 * sin 10° is 1.13: 81.13 and 78.87
    // cm, rounded to whole centimetres.
    config.heading_deg = 10; // the left ranger stands 81 cm from the wall, the right one 79 cm
    test::DeviceSim sim(config);
    StepsRun run = run_steps(sim, three, {"uss_open_l", "uss_open_r", "uss_get_l", "uss_get_r"});
    ASSERT_EQ(6u, run.lines.size());
    EXPECT_EQ("uss_get_l -> 81", run.lines[4]);
    EXPECT_EQ("uss_get_r -> 79", run.lines[5]);
}

TEST(RangerModule, RangerSlowerThanTheFiftyMillisecondWaitReadsNothing) {
    // The module waits a fixed 50 ms. At 40 ms the result is there; at 70 ms the ranger does not
    // answer the reads, and the missing answer must become -1. No check for an empty error list
    // here, as reading a busy ranger is itself traced as an error.
    const struct {
        const char *name;
        int ranging_ms;
        const char *reading;
    } cases[] = {{"40 ms, inside the wait", 40, "uss_get_l -> 80"},
                 {"70 ms, still deaf when the module reads", 70, "uss_get_l -> -1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        config.ranging_ms = c.ranging_ms;
        test::DeviceSim sim(config);
        StepsRun run = run_steps(sim, three, {"uss_open_l", "uss_get_l"});
        ASSERT_EQ(3u, run.lines.size());
        EXPECT_EQ(c.reading, run.lines[2]);
    }
}

TEST(RangerModule, FailingRangerGivesMinusOne) {
    struct Case {
        const char *name;
        std::string fault;
        std::optional<int> dead_after;
        Lines lines;
    };
    const Case cases[] = {
        {"dead after two",
         "none",
         2,
         {"USS_L opened", "uss_open_l -> 0", "uss_get_l -> 80", "uss_get_l -> 80",
          "uss_get_l -> -1", "uss_get_l -> -1"}},
        {"absent",
         "absent",
         std::nullopt,
         {"failed to open USS_L", "uss_open_l -> -1", "uss_get_l -> -1", "uss_get_l -> -1",
          "uss_get_l -> -1", "uss_get_l -> -1"}},
        // The descriptor of a failed open stays, and ranges all the same.
        {"wrong probe",
         "wrong_probe",
         std::nullopt,
         {"failed to open USS_L", "uss_open_l -> -1", "uss_get_l -> 80", "uss_get_l -> 80",
          "uss_get_l -> 80", "uss_get_l -> 80"}},
    };
    // Four readings per case, so that "dead after two" shows two good ones and then two failures,
    // the second proving that the module does not recover or repeat an old value.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        config.left.fault = c.fault;
        config.left.dead_after = c.dead_after;
        test::DeviceSim sim(config);
        StepsRun run = run_steps(
            sim, three, {"uss_open_l", "uss_get_l", "uss_get_l", "uss_get_l", "uss_get_l"});
        EXPECT_EQ(0, run.result.exit_code);
        EXPECT_EQ(c.lines, run.lines);
        // A failed command does not stop the module reading both result registers.
        std::vector<int> registers_read;
        for (const json &access : of(run.events, "i2c")) {
            // Register 0 is the probe made by the opening; what remains are the result bytes, low
            // (3) before high (2), once per reading.
            if (access["op"] == "read" && access["reg"] != 0) {
                registers_read.push_back(access["reg"]);
            }
        }
        EXPECT_EQ((std::vector<int>{3, 2, 3, 2, 3, 2, 3, 2}), registers_read);
    }
}

TEST(RangerModule, ReadingBeforeAnyOpenTouchesNoDevice) {
    test::DeviceSim sim;
    // The last step shows that the two descriptors are separate: opening the left ranger must not
    // make the right one readable.
    StepsRun run = run_steps(sim, three, {"uss_get_l", "uss_get_r", "uss_open_l", "uss_get_r"});
    EXPECT_EQ((Lines{"uss_get_l -> -1", "uss_get_r -> -1", "USS_L opened", "uss_open_l -> 0",
                     "uss_get_r -> -1"}),
              run.lines);
    auto opens = of(run.events, "i2c_open");
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ(0x75, opens[0]["addr"]);
    // The single access is the left ranger's probe, so none of the three readings reached the bus.
    EXPECT_EQ(1u, of(run.events, "i2c").size());
    EXPECT_TRUE(of(run.events, "error").empty());
}

// The stored descriptors start as 0, which is the process's standard input:
// a reading before any open must not take that for a ranger, even when it is
// a socket such as a launcher may hand over.
TEST(RangerModule, ReadingBeforeAnyOpenLeavesDescriptorZeroAlone) {
    // ends[1] becomes the program's standard input; ends[0] stays here to catch anything written
    // to it.
    int ends[2];
    // Close-on-exec keeps both original ends out of the program. The copy dup2 makes on descriptor
    // 0 does not inherit that flag, so it stays open.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    test::TempDir dir;
    std::string out_path = dir.file("out");
    std::string program = test::helper_path(three);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(ends[1], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        // An inherited ROBOT_SIM would send the program to a simulator, where a stored 0 would not
        // be tried as a kernel descriptor.
        unsetenv("ROBOT_SIM");
        execl(program.c_str(), program.c_str(), "uss_get_l", "uss_get_r", nullptr);
        // Reached only if execl failed. _exit leaves without running the test program's exit
        // handlers in the child, and 127 fails the status check below.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(ends[1]);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls instead of blocking, so a program that hangs on its input is killed after 20 seconds.
    // The second waitpid reaps it and gives a signalled status, which the WIFEXITED check turns
    // into a failure.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    char byte;
    // The program has ended, so whatever it wrote is already waiting and the call need not block.
    // A result of 1 means a byte arrived; 0 or -1 means none did.
    ssize_t got = recv(ends[0], &byte, 1, MSG_DONTWAIT);
    close(ends[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LE(got, 0) << "the program wrote to its standard input";
    EXPECT_EQ((Lines{"uss_get_l -> -1", "uss_get_r -> -1"}),
              test::lines_of(test::read_file(out_path)));
}

// Opens the same ranger three times and uses connection numbers to show that each new opening
// closed the one before. The failed openings matter as much: their descriptor is stored too and
// must not pile up.
TEST(RangerModule, RepeatedOpenClosesTheDescriptorItReplaces) {
    struct Case {
        const char *name;
        std::string fault;
        const char *line;
        const char *reading;
    };
    const Case cases[] = {{"present", "none", "USS_R opened", "uss_get_r -> 80"},
                          {"wrong probe", "wrong_probe", "failed to open USS_R", "uss_get_r -> 80"},
                          {"absent", "absent", "failed to open USS_R", "uss_get_r -> -1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        config.right.fault = c.fault;
        test::DeviceSim sim(config);
        StepsRun run =
            run_steps(sim, three, {"uss_open_r", "uss_open_r", "uss_open_r", "uss_get_r"});
        int result = c.fault == "none" ? 0 : -1;
        std::string opened = "uss_open_r -> " + std::to_string(result);
        EXPECT_EQ((Lines{c.line, opened, c.line, opened, c.line, opened, c.reading}), run.lines);

        auto opens = of(run.events, "i2c_open");
        auto closes = of(run.events, "i2c_close");
        auto commands = of(run.events, "i2c");
        ASSERT_EQ(3u, opens.size());
        // At least two, not three: the last connection ends with the process, and its closing may
        // not be in the trace yet.
        ASSERT_GE(closes.size(), 2u);
        // Three probes, then the ranging's command.
        ASSERT_GE(commands.size(), 4u);
        // Accesses 0 to 2 are the probes of the three openings, so index 3 is the range command.
        const json &ranging = commands[3];
        ASSERT_EQ("write", ranging["op"]);
        // The first two connections ended before the ranging; the last one carried it.
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(opens[i]["conn"], closes[i]["conn"]);
            EXPECT_LT(closes[i]["i"], ranging["i"]);
        }
        for (const json &close : closes) {
            // If the third closing has been traced, it must come after the ranging that connection
            // carried.
            if (close["conn"] == opens[2]["conn"]) {
                EXPECT_GT(close["i"], ranging["i"]);
            }
        }
    }
}

} // namespace
