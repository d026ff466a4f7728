#ifndef SIM_KERNEL_DEVICES_H
#define SIM_KERNEL_DEVICES_H

#include "sim/board.h"
#include "sim/rangers.h"
#include "sim/switches.h"
#include "sim/trace.h"
#include "sim/world.h"

#include <array>
#include <atomic>
#include <opencv2/core.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>

struct gpiod_chip;

namespace sim {

// Where the simulated devices meet the kernel's drivers on a machine laid out
// like the robot (tests/robot/machine.sh): the gadget side of the board's USB
// serial port, the I2C bus with an i2c-stub chip at each ranger's address, a
// gpio-sim chip and a v4l2loopback camera.
struct KernelDevicePaths {
    std::string serial = "/dev/ttyGS0";
    std::string i2c_bus = "/dev/i2c-1";
    std::string gpio_chip = "gpiochip0";
    std::string camera = "/dev/video0";
};

// Writes BGR frames of one size to a v4l2loopback device, which hands each
// to whoever captures from it.
class LoopbackWriter {
  public:
    // Throws std::runtime_error when the device cannot be opened or refuses
    // the format.
    LoopbackWriter(const std::string &device, int width, int height);
    ~LoopbackWriter();
    LoopbackWriter(const LoopbackWriter &) = delete;
    LoopbackWriter &operator=(const LoopbackWriter &) = delete;

    // frame: CV_8UC3 of the writer's size. False when the write failed.
    bool write(const cv::Mat &frame);

  private:
    int fd_ = -1;
    int width_, height_;
};

// Plays the world's board, rangers, switches and camera through those kernel
// devices, so a program meets exactly the interfaces it meets on the robot:
//   board:    bytes copied between the gadget's tty and the simulated board's
//             pseudo-terminal, both raw;
//   rangers:  a 0x51 written into a stub's register 0 makes one simulated
//             ranging, whose result goes into registers 2 and 3 at once;
//             register 0 then reads 6 again (a stub cannot refuse to answer
//             while a ranging lasts, so the socket's rangers check that wait);
//   switches: each switch line's simulated pull follows the switch, but only
//             as the program's bias lets it: open reads 1 only on a line
//             requested with its pull-up; left without a pull the line
//             floats and with a pull-down it reads 0, both traced as errors;
//   camera:   the pose's view rendered whenever the robot comes to a stop,
//             written to the loopback device many times a second while the
//             robot stands in that pose, and nothing while it moves.
class KernelDevices {
  public:
    KernelDevices(World &world, Trace &trace, Board &board, KernelDevicePaths paths = {});
    ~KernelDevices();
    KernelDevices(const KernelDevices &) = delete;
    KernelDevices &operator=(const KernelDevices &) = delete;

    // Opens every device and starts playing them. Throws std::runtime_error
    // naming the device that cannot be had.
    void start();

    // Ends the threads and closes the devices. Idempotent.
    void stop();

  private:
    struct Ranger {
        int address;
        int fd = -1;
    };
    struct SwitchLine {
        Switch which;
        int pin;
        bool held = false;
        int played = -1;            // the level last written, -1 for none yet
        double unbiased_since = -1; // trace time the held line was first seen without bias
        bool warned = false;
    };

    void serial_loop();
    void sensor_loop();
    void camera_loop();
    void poll_ranger(Ranger &ranger);
    void poll_switch(SwitchLine &line);

    World &world_;
    Trace &trace_;
    Board &board_;
    KernelDevicePaths paths_;
    // Ranging at once: see the rangers above.
    Rangers rangers_;
    Switches switches_;
    std::mt19937 random_;
    std::atomic<bool> running_{false};

    int gadget_fd_ = -1;
    int pty_fd_ = -1;
    std::array<Ranger, 2> stub_{{{Rangers::left_address}, {Rangers::right_address}}};
    struct gpiod_chip *chip_ = nullptr;
    int watch_fd_ = -1;    // the chip, watched for changes of the switch lines
    std::string pull_dir_; // sysfs directory holding the chip's sim_gpio<N>/pull
    std::array<SwitchLine, 4> lines_{
        {{Switch::front, 4}, {Switch::left, 7}, {Switch::right, 8}, {Switch::back, 5}}};
    std::optional<LoopbackWriter> camera_;

    std::thread serial_thread_, sensor_thread_, camera_thread_;
};

} // namespace sim

#endif
