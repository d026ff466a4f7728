#ifndef TESTS_ROBOT_KERNEL_RIG_H
#define TESTS_ROBOT_KERNEL_RIG_H

// What the tests inside the emulated machine share: the robot's devices as
// tests/robot/machine.sh lays them out, and fixtures that change one of them
// for a case and put it back when they go.

#include "tests/support/process.h"

#include <chrono>
#include <string>
#include <vector>

namespace robot_rig {

// sysfs and configfs files; both throw std::runtime_error naming the file.
std::string read_text(const std::string &path);
void write_text(const std::string &path, const std::string &text);

// Runs a shell command line; throws with its output when it fails.
void shell(const std::string &command);

// Options for a program run on the kernel's devices, as on the robot: none
// of the simulator's variables, the robot's camera back-end, a time limit.
test::ProcessOptions robot_options(const std::string &input = "");

// argv run as user nobody, in no group: a user the device groups leave out.
std::vector<std::string> as_nobody(std::vector<std::string> argv);

// The gpio-sim chip "robot", gpiochip0 while it is live. lines == 0 takes it
// down, so there is no GPIO chip at all. Back to 16 lines when it goes.
class GpioChip {
  public:
    explicit GpioChip(int lines = 16);
    ~GpioChip();
    GpioChip(const GpioChip &) = delete;
    GpioChip &operator=(const GpioChip &) = delete;

    // The line's simulated pull ("pull-up" or "pull-down"): what an input
    // reads when nothing else drives it.
    void set_pull(int line, const std::string &pull);
    // The level the chip gives the line now: 0 or 1.
    int value(int line) const;
};

// i2c-stub reloaded with chips at these addresses (none: the stub is gone
// and /dev/i2c-1 with it), /dev/i2c-1 made onto its bus. Back to 0x75 and
// 0x76 when it goes.
class StubBus {
  public:
    explicit StubBus(const std::vector<int> &addresses);
    ~StubBus();
    StubBus(const StubBus &) = delete;
    StubBus &operator=(const StubBus &) = delete;

    static void load(const std::vector<int> &addresses);
};

// A register of a stub chip on /dev/i2c-1.
void set_register(int address, int reg, int value);
int get_register(int address, int reg);

// The USB gadget of the board's port: bound (the default), /dev/ttyACM0 and
// /dev/ttyGS0 are there; unbound, both are gone.
void bind_gadget();
void unbind_gadget();

// Waits at most `limit` for path to exist (or, with present false, to be
// gone). True when it did.
bool wait_for_path(const std::string &path, std::chrono::milliseconds limit, bool present = true);

// A program that runs while the test talks to it: lines to its standard
// input, its standard output read up to a line that holds a text. Killed
// and reaped when it goes.
class Child {
  public:
    Child(const std::vector<std::string> &argv, const test::ProcessOptions &options);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    void send(const std::string &line);
    // Everything read up to and including the first line that contains text;
    // empty when the limit passed or the child closed its output first.
    std::string read_until(const std::string &text,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // Closes its input and waits at most `limit` for it to end: the exit
    // status, or -1 (then it is killed).
    int finish(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // All standard error so far (read when it ended).
    const std::string &errors() const { return err_; }
    // Sends it a signal; finish() then tells whether it died of one.
    void signal(int number);
    // The signal it died of, 0 when it exited or was killed at the limit.
    int died_of() const { return died_of_; }

  private:
    int pid_ = -1;
    int died_of_ = 0;
    int in_ = -1, out_ = -1, errfd_ = -1;
    std::string buffered_, err_;
};

} // namespace robot_rig

#endif
