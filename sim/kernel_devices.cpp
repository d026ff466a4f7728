#include "sim/kernel_devices.h"

#include "sim/camera.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gpiod.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

extern "C" {
#include <i2c/smbus.h>
}

namespace sim {

namespace {

constexpr auto ranger_poll = std::chrono::milliseconds(2);
constexpr auto switch_poll = std::chrono::milliseconds(5);
constexpr auto frame_period = std::chrono::milliseconds(50);
constexpr int serial_poll_ms = 50;
// How long a requested switch line may stay without a bias before it is a fault.
constexpr double unbiased_grace_s = 0.2;
// What a register of a ranger that does not answer reads as a byte.
constexpr int no_answer = 0xFF;

std::runtime_error device_error(const std::string &what, const std::string &device) {
    return std::runtime_error("cannot " + what + " " + device + ": " + std::strerror(errno));
}

void make_raw(int fd, const std::string &device) {
    termios options{};
    if (tcgetattr(fd, &options) != 0) {
        throw device_error("read the settings of", device);
    }
    cfmakeraw(&options);
    options.c_cc[VMIN] = 1;
    options.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &options) != 0) {
        throw device_error("make raw", device);
    }
}

bool write_all(int fd, const unsigned char *bytes, size_t count) {
    while (count > 0) {
        ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

std::string read_line(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool write_text(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = write_all(fd, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    close(fd);
    return ok;
}

} // namespace

LoopbackWriter::LoopbackWriter(const std::string &device, int width, int height)
    : width_(width), height_(height) {
    fd_ = open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        throw device_error("open the loopback camera", device);
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = static_cast<unsigned>(width);
    format.fmt.pix.height = static_cast<unsigned>(height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = static_cast<unsigned>(width * 3);
    format.fmt.pix.sizeimage = static_cast<unsigned>(width * height * 3);
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    if (ioctl(fd_, VIDIOC_S_FMT, &format) != 0) {
        std::runtime_error error = device_error("set 640 x 480 BGR frames on", device);
        close(fd_);
        throw error;
    }
}

LoopbackWriter::~LoopbackWriter() {
    close(fd_);
}

bool LoopbackWriter::write(const cv::Mat &frame) {
    if (frame.type() != CV_8UC3 || frame.cols != width_ || frame.rows != height_) {
        return false;
    }
    cv::Mat packed = frame.isContinuous() ? frame : frame.clone();
    return write_all(fd_, packed.data, packed.total() * packed.elemSize());
}

KernelDevices::KernelDevices(World &world, Trace &trace, Board &board, KernelDevicePaths paths)
    : world_(world), trace_(trace), board_(board), paths_(std::move(paths)),
      rangers_(world, trace, std::chrono::milliseconds(0)), switches_(world, trace),
      random_(world.config().seed) {}

KernelDevices::~KernelDevices() {
    stop();
}

void KernelDevices::start() {
    if (running_) {
        throw std::logic_error("the kernel devices are already played");
    }
    gadget_fd_ = open(paths_.serial.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (gadget_fd_ < 0) {
        throw device_error("open the board's gadget port", paths_.serial);
    }
    make_raw(gadget_fd_, paths_.serial);
    pty_fd_ = open(board_.device_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty_fd_ < 0) {
        throw device_error("open the board's pseudo-terminal", board_.device_path());
    }
    make_raw(pty_fd_, board_.device_path());

    const RangerConfig *configs[] = {&world_.config().left, &world_.config().right};
    for (size_t i = 0; i < stub_.size(); ++i) {
        Ranger &ranger = stub_[i];
        ranger.fd = open(paths_.i2c_bus.c_str(), O_RDWR | O_CLOEXEC);
        if (ranger.fd < 0 || ioctl(ranger.fd, I2C_SLAVE, ranger.address) != 0) {
            throw device_error("reach the ranger stub at " + std::to_string(ranger.address) + " on",
                               paths_.i2c_bus);
        }
        // What register 0 reads until the first ranging: the probe value, or
        // the fault's. An absent ranger cannot leave the bus; it answers 0xFF.
        int probe = configs[i]->fault == "wrong_probe" ? Rangers::wrong_revision
                    : configs[i]->fault == "absent"    ? no_answer
                                                       : Rangers::revision;
        if (i2c_smbus_write_byte_data(ranger.fd, 0, static_cast<__u8>(probe)) < 0) {
            throw device_error("write the probe value of the ranger stub on", paths_.i2c_bus);
        }
    }

    chip_ = gpiod_chip_open_by_name(paths_.gpio_chip.c_str());
    if (chip_ == nullptr) {
        throw device_error("open the GPIO chip", paths_.gpio_chip);
    }
    std::string chip_device = "/dev/" + paths_.gpio_chip;
    watch_fd_ = open(chip_device.c_str(), O_RDWR | O_CLOEXEC);
    if (watch_fd_ < 0) {
        throw device_error("open", chip_device);
    }
    for (const SwitchLine &line : lines_) {
        gpioline_info info{};
        info.line_offset = static_cast<__u32>(line.pin);
        if (ioctl(watch_fd_, GPIO_GET_LINEINFO_WATCH_IOCTL, &info) != 0) {
            throw device_error("watch line " + std::to_string(line.pin) + " of", chip_device);
        }
    }
    pull_dir_ = "/sys/bus/gpio/devices/" + paths_.gpio_chip;
    if (access((pull_dir_ + "/sim_gpio4/pull").c_str(), W_OK) != 0) {
        throw device_error("find the simulated pulls (a gpio-sim chip) of", paths_.gpio_chip);
    }

    if (world_.config().camera_present) {
        camera_.emplace(paths_.camera, camera_model::width_px, camera_model::height_px);
    }

    running_ = true;
    serial_thread_ = std::thread([this] { serial_loop(); });
    sensor_thread_ = std::thread([this] { sensor_loop(); });
    if (camera_) {
        camera_thread_ = std::thread([this] { camera_loop(); });
    }
    trace_.event("kernel_devices", {{"serial", paths_.serial},
                                    {"i2c", paths_.i2c_bus},
                                    {"gpio", paths_.gpio_chip},
                                    {"camera", camera_ ? paths_.camera : std::string()}});
}

void KernelDevices::stop() {
    running_ = false;
    for (std::thread *thread : {&serial_thread_, &sensor_thread_, &camera_thread_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    camera_.reset();
    if (chip_ != nullptr) {
        gpiod_chip_close(chip_);
        chip_ = nullptr;
    }
    if (watch_fd_ >= 0) {
        close(watch_fd_);
        watch_fd_ = -1;
    }
    for (Ranger &ranger : stub_) {
        if (ranger.fd >= 0) {
            close(ranger.fd);
            ranger.fd = -1;
        }
    }
    for (int *fd : {&gadget_fd_, &pty_fd_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void KernelDevices::serial_loop() {
    unsigned char chunk[256];
    while (running_) {
        pollfd fds[2] = {{gadget_fd_, POLLIN, 0}, {pty_fd_, POLLIN, 0}};
        if (poll(fds, 2, serial_poll_ms) <= 0) {
            continue;
        }
        const int pairs[2][2] = {{gadget_fd_, pty_fd_}, {pty_fd_, gadget_fd_}};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            ssize_t got = ::read(pairs[i][0], chunk, sizeof chunk);
            if (got > 0 && !write_all(pairs[i][1], chunk, static_cast<size_t>(got))) {
                trace_.error("kernel_devices",
                             std::string("the board's bytes were not passed on: ") +
                                 std::strerror(errno));
            }
            if (got <= 0 && errno != EINTR && errno != EAGAIN) {
                // The board closed its port (a fault of the world): stop passing bytes.
                if (i == 1) {
                    trace_.event("kernel_devices", {{"serial", "closed"}});
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(serial_poll_ms));
            }
        }
    }
}

void KernelDevices::sensor_loop() {
    auto next_switch = std::chrono::steady_clock::now();
    while (running_) {
        for (Ranger &ranger : stub_) {
            poll_ranger(ranger);
        }
        // A request or a new bias on a switch line is answered at once: the
        // program may read the switch right after its pull-up.
        pollfd watch{watch_fd_, POLLIN, 0};
        bool changed = poll(&watch, 1, static_cast<int>(ranger_poll.count())) > 0;
        if (changed) {
            gpioline_info_changed events[16];
            if (::read(watch_fd_, events, sizeof events) < 0) {
                trace_.error("kernel_devices", std::string("cannot read the GPIO line changes: ") +
                                                   std::strerror(errno));
            }
        }
        if (changed || std::chrono::steady_clock::now() >= next_switch) {
            for (SwitchLine &line : lines_) {
                poll_switch(line);
            }
            next_switch = std::chrono::steady_clock::now() + switch_poll;
        }
    }
}

void KernelDevices::poll_ranger(Ranger &ranger) {
    if (i2c_smbus_read_byte_data(ranger.fd, 0) != Rangers::range_command) {
        return;
    }
    // The stub cannot tell when the command was written, only when it is
    // seen; waiting the ranging time from then would make the machine's
    // delays the program's fault. So the result is there at once.
    rangers_.write(ranger.address, 0, Rangers::range_command);
    // In the order the module reads them; a dead ranger's -1 is the byte 0xFF.
    int low = rangers_.read(ranger.address, 3);
    int high = rangers_.read(ranger.address, 2);
    i2c_smbus_write_byte_data(ranger.fd, 2, static_cast<__u8>(high & 0xFF));
    i2c_smbus_write_byte_data(ranger.fd, 3, static_cast<__u8>(low & 0xFF));
    i2c_smbus_write_byte_data(ranger.fd, 0, Rangers::revision);
}

void KernelDevices::poll_switch(SwitchLine &line) {
    gpiod_line *gpio = gpiod_chip_get_line(chip_, static_cast<unsigned>(line.pin));
    if (gpio == nullptr || gpiod_line_update(gpio) != 0) {
        return;
    }
    bool held = gpiod_line_is_used(gpio);
    if (held != line.held) {
        line.held = held;
        line.played = -1;
        line.unbiased_since = -1;
        line.warned = false;
    }
    if (!held || gpiod_line_direction(gpio) != GPIOD_LINE_DIRECTION_INPUT) {
        return;
    }
    int bias = gpiod_line_bias(gpio);
    int level = 0;
    std::string error;
    if (bias == GPIOD_LINE_BIAS_PULL_UP) {
        level = switches_.closed(line.which) ? 0 : 1;
        line.unbiased_since = -1;
    } else if (bias == GPIOD_LINE_BIAS_PULL_DOWN) {
        error = "pin " + std::to_string(line.pin) +
                " is requested with its pull-down on: the switch can never read open";
    } else {
        // Between its request and its pull-up a line has no bias for a
        // moment; only a line left so is a fault.
        if (line.unbiased_since < 0) {
            line.unbiased_since = trace_.now();
        }
        if (trace_.now() - line.unbiased_since < unbiased_grace_s) {
            return;
        }
        error = "pin " + std::to_string(line.pin) + " is requested without its pull-up: it floats";
        level = std::uniform_int_distribution<int>(0, 1)(random_);
    }
    if (!error.empty() && !line.warned) {
        trace_.error("switches", error);
        line.warned = true;
    }
    std::string dir = pull_dir_ + "/sim_gpio" + std::to_string(line.pin);
    // A bias request sets the simulated pull as well, and may land after
    // the level was played: the chip's value says whether to play it again.
    int now = -1;
    try {
        now = std::stoi(read_line(dir + "/value"));
    } catch (const std::exception &) {
    }
    if (level == line.played && now == level) {
        return;
    }
    if (!write_text(dir + "/pull", level ? "pull-up" : "pull-down")) {
        trace_.error("kernel_devices", "cannot write " + dir + "/pull: " + std::strerror(errno));
        return;
    }
    if (level != line.played) {
        trace_.event("gpio", {{"op", "level"}, {"pin", line.pin}, {"value", level}});
    }
    line.played = level;
}

namespace {

bool same_pose(const Pose &a, const Pose &b) {
    return a.x_cm == b.x_cm && a.y_cm == b.y_cm && a.heading_deg == b.heading_deg;
}

} // namespace

void KernelDevices::camera_loop() {
    const WorldConfig &config = world_.config();
    // Through JPEG as the frame file goes, so a photograph is the same on
    // either camera.
    auto draw = [&](const Pose &pose, unsigned long frames) {
        unsigned seed = config.seed * 2654435761u + static_cast<unsigned>(frames);
        std::vector<unsigned char> jpeg;
        cv::imencode(
            ".jpg", render_view(config, pose, config.camera_noise, config.camera_blur, seed), jpeg);
        return cv::imdecode(jpeg, cv::IMREAD_COLOR);
    };
    std::optional<unsigned long> drawn;
    cv::Mat frame;
    // The view where the motion in progress will end, drawn while it lasts.
    std::optional<Pose> ahead_pose;
    cv::Mat ahead;
    unsigned long frames = 0;
    while (running_) {
        // A photograph is taken standing still; drawing every pose of a
        // motion would only take the machine's time from the other devices.
        unsigned long version = world_.pose_version();
        if (drawn != version && (!drawn || world_.motion() == Motion::none)) {
            Pose pose = world_.pose();
            frame = ahead_pose && same_pose(*ahead_pose, pose) ? ahead : draw(pose, frames);
            ahead_pose.reset();
            drawn = version;
            ++frames;
            trace_.event("camera", {{"device", paths_.camera},
                                    {"x", pose.x_cm},
                                    {"y", pose.y_cm},
                                    {"heading", pose.heading_deg}});
        } else if (drawn != version) {
            // v4l2loopback gives a new reader the last frame written at
            // once, however old. Drawn only after the robot stops, the view
            // came too late on a slow machine for a program that photographs
            // soon after, and it got the pose before the motion.
            std::optional<Pose> end = world_.run_end_pose();
            if (end && !(ahead_pose && same_pose(*ahead_pose, *end))) {
                ahead = draw(*end, frames);
                ahead_pose = end;
            }
        }
        // Only a frame of the pose the robot is in now: drawing takes a
        // while in an emulated machine, and a capture meanwhile must wait
        // for the new view rather than take the last one.
        if (drawn == world_.pose_version() && !camera_->write(frame)) {
            trace_.error("kernel_devices",
                         "cannot write a frame to " + paths_.camera + ": " + std::strerror(errno));
        }
        std::this_thread::sleep_for(frame_period);
    }
}

} // namespace sim
