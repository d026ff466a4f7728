// The switch module on gpio-sim's gpiochip0: the pins it takes, the pull-up
// bias and consumer the kernel records, each switch's value, and the lines it
// prints when the chip or a line is not there or not free.
#include "tests/robot/kernel_rig.h"

#include <gpiod.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

using robot_rig::Child;
using robot_rig::GpioChip;

struct Variant {
    const char *name;
    const char *program;
    // The order matters: ReadsEachSwitchAsItsLineIsPulled matches position to the letters F, L, R,
    // B, and the count selects the end of the expected line.
    std::vector<int> pins; // front, left, right (, back)
};

const Variant three{"three_switches", "robot_switch_hold", {4, 7, 8}};
const Variant four{"four_switches", "robot_switch_hold_four", {4, 7, 8, 5}};

// Lets unique_ptr close the chip when an ASSERT leaves the test early. Closing also releases lines
// requested through that handle.
struct ChipCloser {
    void operator()(gpiod_chip *chip) const { gpiod_chip_close(chip); }
};

class GpioKernel : public ::testing::TestWithParam<Variant> {
  protected:
    // Waits for the module's own line before returning, so a test looks at the pins only after the
    // set-up has reported. An empty string from read_until means the limit passed or the output
    // ended.
    void start() {
        child_ =
            std::make_unique<Child>(std::vector<std::string>{test::helper_path(GetParam().program)},
                                    robot_rig::robot_options());
        ASSERT_NE(child_->read_until("GPIO opened"), "") << "the switch module did not open";
    }
    // start() has already consumed the output up to "GPIO opened", so what comes back is the reply
    // with its newline, fit for an exact comparison.
    std::string read_switches() {
        child_->send("read");
        return child_->read_until("F=");
    }

    // Declared before child_ and so destroyed after it: the program is killed before the chip is
    // taken down and rebuilt.
    GpioChip chip_;
    std::unique_ptr<Child> child_;
};

TEST_P(GpioKernel, TakesEachSwitchPinAsAnInputWithItsPullUp) {
    for (int pin : GetParam().pins) {
        // Low beforehand, so the high level read further down must come from the program's pull-up
        // request.
        EXPECT_EQ(chip_.value(pin), 0) << "pin " << pin << " before the program";
    }
    start();
    // A second handle that only asks about the lines and requests none. It is opened after
    // start(), so it shows them as the program holds them.
    std::unique_ptr<gpiod_chip, ChipCloser> chip(gpiod_chip_open_by_name("gpiochip0"));
    ASSERT_NE(chip, nullptr);
    for (int pin : GetParam().pins) {
        SCOPED_TRACE("pin " + std::to_string(pin));
        gpiod_line *line = gpiod_chip_get_line(chip.get(), static_cast<unsigned>(pin));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(gpiod_line_is_used(line));
        EXPECT_STREQ(gpiod_line_consumer(line), "robot");
        EXPECT_EQ(gpiod_line_direction(line), GPIOD_LINE_DIRECTION_INPUT);
        EXPECT_EQ(gpiod_line_bias(line), GPIOD_LINE_BIAS_PULL_UP);
        // The bias reaches the chip: the open line now reads high.
        EXPECT_EQ(chip_.value(pin), 1);
    }
    for (int pin : {0, 1, 2, 3, 6, 9, 10, 15}) {
        if (pin == 5 && GetParam().pins.size() == 4) {
            continue;
        }
        gpiod_line *line = gpiod_chip_get_line(chip.get(), static_cast<unsigned>(pin));
        EXPECT_FALSE(gpiod_line_is_used(line)) << "pin " << pin << " is no switch";
    }
    // finish() closes the program's input; it must then end by itself with status 0.
    EXPECT_EQ(child_->finish(), 0);
}

TEST_P(GpioKernel, ReadsEachSwitchAsItsLineIsPulled) {
    // The program starts before any pull is changed, since its pull-up request would replace a
    // pull set earlier.
    start();
    const std::vector<int> &pins = GetParam().pins;
    // Builds the expected line with the switch at index `closed` reading 0 and the others 1;
    // pins.size() matches no index and so means all open. With three pins and closed = 1 it gives
    // "F=1  L=0   R=1 " and a newline, the blank before the newline belonging to the three-switch
    // form alone.
    auto line_for = [&](size_t closed) {
        const char *letters[] = {"F", "L", "R", "B"};
        const char *gaps[] = {"", "  ", "   ", "  "};
        std::string line;
        for (size_t i = 0; i < pins.size(); ++i) {
            line += std::string(gaps[i]) + letters[i] + "=" + (i == closed ? "0" : "1");
        }
        return line + (pins.size() == 3 ? " \n" : "\n");
    };
    EXPECT_EQ(read_switches(), line_for(pins.size())) << "all open";
    for (size_t closed = 0; closed < pins.size(); ++closed) {
        SCOPED_TRACE("switch on pin " + std::to_string(pins[closed]) + " closed");
        // A closed switch pulls its line low. The pull goes back up after the reading, so one
        // switch at a time is closed.
        chip_.set_pull(pins[closed], "pull-down");
        EXPECT_EQ(read_switches(), line_for(closed));
        chip_.set_pull(pins[closed], "pull-up");
    }
    EXPECT_EQ(child_->finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, GpioKernel, ::testing::Values(three, four),
                         [](const auto &info) { return std::string(info.param.name); });

// What io_open prints, to standard output and standard error, when the GPIO
// set-up meets a chip that is not as the robot's.
struct Failure {
    const char *name;
    int chip_lines;  // 0: no chip at all
    bool line_taken; // another consumer holds pin 4
    bool as_nobody;  // run without the gpio group's access
    // Looked for anywhere in the output, so other lines may stand around it; the same goes for
    // stderr_text.
    const char *stdout_line;
    const char *stderr_text;
};

class GpioFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(GpioFailure, SaysWhatToDo) {
    const Failure &row = GetParam();
    // Comes before holder, so the held line is released before the chip's destructor rebuilds it.
    GpioChip chip(row.chip_lines);
    std::unique_ptr<gpiod_chip, ChipCloser> holder;
    if (row.line_taken) {
        // The request lasts as long as this handle is open, so holder must outlive the program's
        // run.
        holder.reset(gpiod_chip_open_by_name("gpiochip0"));
        ASSERT_NE(holder, nullptr);
        ASSERT_EQ(gpiod_line_request_input(gpiod_chip_get_line(holder.get(), 4), "other"), 0);
    }
    std::vector<std::string> argv{test::helper_path("sensor_steps"), "io_open", "io_get_sw"};
    test::ProcessResult result = test::run_process(
        row.as_nobody ? robot_rig::as_nobody(argv) : argv, robot_rig::robot_options());
    // The two streams are checked apart because a case can print "GPIO opened" on one and still
    // report a line it cannot take on the other.
    EXPECT_NE(result.out.find(row.stdout_line), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(row.stderr_text), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Chips, GpioFailure,
    ::testing::Values(
        Failure{"no_chip", 0, false, false, "failed to open GPIO",
                "no GPIO chip /dev/gpiochip0: run this on the robot's Raspberry Pi"},
        Failure{"too_few_lines", 4, false, false, "GPIO opened", "no GPIO 4 on /dev/gpiochip0"},
        Failure{"line_held_by_another_program", 16, true, false, "GPIO opened",
                "GPIO 4 on /dev/gpiochip0 is in use: is another program holding it?"},
        Failure{"user_not_in_the_gpio_group", 16, false, true, "failed to open GPIO",
                "permission denied on /dev/gpiochip0: is the user in the gpio group?"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
