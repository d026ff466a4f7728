// The ranger module on i2c-stub behind /dev/i2c-1: the readings from the
// result registers, the command it leaves in register 0, and the probe and
// bus failures with the lines they print.
#include "tests/robot/kernel_rig.h"

#include <gtest/gtest.h>

namespace {

using robot_rig::get_register;
using robot_rig::set_register;

struct Side {
    const char *name;
    int address;
    // Step names handed to sensor_steps, which prints each one again with its result.
    const char *open_step, *get_step;
    const char *opened, *failed;
};

const Side left{"left", 0x75, "uss_open_l", "uss_get_l", "USS_L opened", "failed to open USS_L"};
const Side right{"right", 0x76, "uss_open_r", "uss_get_r", "USS_R opened", "failed to open USS_R"};

// All the steps go to one process in the order given, so a get step can use what the open step
// before it set up.
test::ProcessResult run_steps(const std::vector<std::string> &steps, bool as_nobody = false) {
    std::vector<std::string> argv{test::helper_path("sensor_steps")};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return test::run_process(as_nobody ? robot_rig::as_nobody(argv) : argv,
                             robot_rig::robot_options());
}

struct Reading {
    const char *name;
    int raw;
    int expected;
};

// Each reading is tried on both sides, 14 cases in all.
class RangerReading : public ::testing::TestWithParam<std::tuple<Side, Reading>> {};

TEST_P(RangerReading, GivesTheResultRegistersPlusSixteen) {
    const auto &[side, row] = GetParam();
    // The open needs a 6 in register 0: RangerProbe shows it failing on 5 and on 0.
    set_register(side.address, 0, 6);
    // High byte in register 2, low byte in register 3: 300 is 0x012C, so 1 and 0x2C, and the
    // reading expected is 300 + 16 = 316.
    set_register(side.address, 2, row.raw >> 8);
    set_register(side.address, 3, row.raw & 0xFF);
    test::ProcessResult result = run_steps({side.open_step, side.get_step});
    // The whole output is compared, so one extra line fails the case.
    EXPECT_EQ(result.out, std::string(side.opened) + "\n" + side.open_step + " -> 0\n" +
                              side.get_step + " -> " + std::to_string(row.expected) + "\n")
        << result.err;
    // The stub keeps the last value written, so the command can still be read after the program
    // has ended. It has replaced the 6 written above.
    EXPECT_EQ(get_register(side.address, 0), 0x51) << "the ranging command in register 0";
}

// The readings sit on both edges of the accepted range: 16 and 600 give 32 and 616, while 15 and
// 601 give -1. 0 and 65535 set all the bits of both registers to 0 or to 1.
INSTANTIATE_TEST_SUITE_P(
    Registers, RangerReading,
    ::testing::Combine(::testing::Values(left, right),
                       ::testing::Values(Reading{"raw_300", 300, 316}, Reading{"raw_16", 16, 32},
                                         Reading{"raw_600", 600, 616},
                                         Reading{"raw_15_too_near", 15, -1},
                                         Reading{"raw_601_too_far", 601, -1},
                                         Reading{"raw_0", 0, -1}, Reading{"raw_65535", 65535, -1})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Opening a ranger that is not as the robot's.
struct ProbeFailure {
    const char *name;
    std::vector<int> stub_chips; // empty: no bus at all
    // Written to register 0 of each loaded chip; without a chip it goes unused.
    int probe_value;
    bool as_nobody;
    const char *stderr_text; // empty: nothing on standard error
};

class RangerProbe : public ::testing::TestWithParam<std::tuple<Side, ProbeFailure>> {};

TEST_P(RangerProbe, FailsTheOpenWithItsLine) {
    const auto &[side, row] = GetParam();
    // Must come before the registers are set, as it reloads the stub. Its destructor brings the
    // usual two chips back, also after a failed case.
    robot_rig::StubBus bus(row.stub_chips);
    for (int address : row.stub_chips) {
        set_register(address, 0, row.probe_value);
    }
    // Only the program runs as nobody; the registers above were set with the test's own rights.
    test::ProcessResult result = run_steps({side.open_step}, row.as_nobody);
    EXPECT_EQ(result.out, std::string(side.failed) + "\n" + side.open_step + " -> -1\n");
    // find() with an empty text matches any output, so silence needs a comparison of its own.
    if (*row.stderr_text == '\0') {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(row.stderr_text), std::string::npos) << result.err;
    }
}

// The last three cases use 6, the value a good probe reads, so the failure has to come from the
// missing chip, the missing bus or the denied access.
INSTANTIATE_TEST_SUITE_P(
    Probes, RangerProbe,
    ::testing::Combine(
        ::testing::Values(left, right),
        ::testing::Values(
            ProbeFailure{"probe_reads_5", {0x75, 0x76}, 5, false, ""},
            ProbeFailure{"probe_reads_0", {0x75, 0x76}, 0, false, ""},
            ProbeFailure{"no_chip_at_the_address", {0x70}, 6, false, ""},
            ProbeFailure{"bus_gone",
                         {},
                         6,
                         false,
                         "no I2C bus /dev/i2c-1: enable I2C (raspi-config, or dtparam=i2c_arm=on)"},
            ProbeFailure{"user_not_in_the_i2c_group",
                         {0x75, 0x76},
                         6,
                         true,
                         "permission denied on /dev/i2c-1: is the user in the i2c group?"})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST(RangerBus, ANodeLeftBehindByAGoneBusFailsWithTheBusLine) {
    // Loading no chips also removes /dev/i2c-1, which leaves the name free for mknod.
    robot_rig::StubBus bus({});
    // Another adapter's number: the node is there, the bus behind it is not.
    robot_rig::shell("mknod /dev/i2c-1 c 89 9");
    test::ProcessResult result = run_steps({"uss_open_l"});
    // Removed before the checks, so the node does not stay behind whatever they find.
    robot_rig::shell("rm -f /dev/i2c-1");
    EXPECT_EQ(result.out, "failed to open USS_L\nuss_open_l -> -1\n")
        << "exit " << result.exit_code << ": " << result.err;
    EXPECT_NE(result.err.find("no I2C bus /dev/i2c-1"), std::string::npos) << result.err;
}

} // namespace
