/*
 * Changes the emulated machine's devices through configfs, sysfs, modprobe and the I2C device
 * node, and runs programs that a test talks to over pipes. The chip and bus fixtures put their
 * device into the state asked for when built and into the usual one when destroyed, so the state
 * they share is the kernel's and two of a kind must not overlap. Set-up failures throw, while the
 * destructors swallow them. Device nodes can appear some time after the write that causes them, so
 * wait_for_path polls for them. A Child is started, fed with send, read with read_until and ended
 * with finish; its destructor kills it if finish was not reached.
 */
#include "tests/robot/kernel_rig.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/i2c-dev.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern "C" {
#include <i2c/smbus.h>
}

namespace robot_rig {

namespace {

const std::string chip_dir = "/sys/kernel/config/gpio-sim/robot";
const std::string gadget_udc = "/sys/kernel/config/usb_gadget/board/UDC";
const std::string bus_device = "/dev/i2c-1";

// Takes the chip down, sets its size, then brings it up: gpio-sim does not let the line count
// change while the chip is live. With 0 lines it stops after the first step.
void set_chip(int lines) {
    // gpio-sim refuses a live state the chip is already in.
    if (read_text(chip_dir + "/live").front() == '1') {
        write_text(chip_dir + "/live", "0");
    }
    if (lines > 0) {
        write_text(chip_dir + "/gpio-bank0/num_lines", std::to_string(lines));
        write_text(chip_dir + "/live", "1");
        if (!wait_for_path("/dev/gpiochip0", std::chrono::milliseconds(5000))) {
            throw std::runtime_error("gpiochip0 did not come back");
        }
    }
}

std::string sim_line(int line) {
    return "/sys/bus/gpio/devices/gpiochip0/sim_gpio" + std::to_string(line);
}

} // namespace

// The text comes back with its trailing newline, as sysfs gives it; callers compare, convert or
// look at the first character with that in mind.
std::string read_text(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string &path, const std::string &text) {
    // No O_CREAT, so a missing attribute is an error and not a new plain file.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // The text goes out in one write, because the kernel takes each write to such a file as a
    // complete value. A short write counts as a failure.
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        // Taken before close(), which may change errno.
        std::string error = std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("cannot write \"" + text + "\" to " + path + ": " + error);
    }
    close(fd);
}

void shell(const std::string &command) {
    test::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(30000);
    test::ProcessResult result = test::run_process({"sh", "-c", command}, options);
    if (result.exit_code != 0) {
        throw std::runtime_error("\"" + command + "\" failed: " + result.out + result.err);
    }
}

test::ProcessOptions robot_options(const std::string &input) {
    test::ProcessOptions options;
    options.input = input;
    options.unset_env = {"ROBOT_SERIAL_DEVICE", "ROBOT_SIM", "ROBOT_CAMERA"};
    options.env = {{"OPENCV_VIDEOIO_PRIORITY_LIST", "V4L2"}};
    options.timeout = std::chrono::milliseconds(60000);
    return options;
}

std::vector<std::string> as_nobody(std::vector<std::string> argv) {
    // The "--" ends setpriv's own options, so arguments of the program that start with a dash
    // reach it unchanged.
    argv.insert(argv.begin(),
                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return argv;
}

GpioChip::GpioChip(int lines) {
    set_chip(lines);
}

GpioChip::~GpioChip() {
    // An exception leaving a destructor would end the whole test program.
    try {
        set_chip(16);
    } catch (const std::exception &) {
        // The next fixture's set-up says what is wrong.
    }
}

void GpioChip::set_pull(int line, const std::string &pull) {
    write_text(sim_line(line) + "/pull", pull);
}

int GpioChip::value(int line) const {
    return std::stoi(read_text(sim_line(line) + "/value"));
}

// The commands are joined with &&, so the first that fails stops the rest and shell() throws. The
// old stub and node go first, since mknod refuses a name that exists. For 0x75 and 0x76 the module
// gets chip_addr=0x75,0x76.
void StubBus::load(const std::vector<int> &addresses) {
    std::string command = "modprobe -r i2c-stub && rm -f " + bus_device;
    if (!addresses.empty()) {
        std::string list;
        for (int address : addresses) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", address);
            list += (list.empty() ? "" : ",") + std::string(hex);
        }
        // The kernel chooses the stub's bus number, so it is looked up by the adapter's name. If
        // the directory found ends in i2c-3, ${bus##*-} leaves 3, and /dev/i2c-1 is made with
        // major 89, minor 3.
        command += " && modprobe i2c-stub chip_addr=" + list +
                   " && bus=$(grep -l 'SMBus stub driver' /sys/bus/i2c/devices/i2c-*/name | "
                   "head -n1 | xargs dirname) && mknod " +
                   bus_device + " c 89 ${bus##*-}";
    }
    shell(command);
}

StubBus::StubBus(const std::vector<int> &addresses) {
    load(addresses);
}

StubBus::~StubBus() {
    try {
        load({0x75, 0x76});
    } catch (const std::exception &) {
        // The next fixture's set-up says what is wrong.
    }
}

namespace {

// The caller closes the descriptor. I2C_SLAVE only selects the address: a chip that is not there
// shows up at the first transfer.
int bus_at(int address) {
    int fd = open(bus_device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ioctl(fd, I2C_SLAVE, address) != 0) {
        throw std::runtime_error("cannot reach address " + std::to_string(address) + " on " +
                                 bus_device + ": " + std::strerror(errno));
    }
    return fd;
}

} // namespace

void set_register(int address, int reg, int value) {
    int fd = bus_at(address);
    // The casts keep the low byte only, so a wider value has to be split over registers by the
    // caller.
    int result = i2c_smbus_write_byte_data(fd, static_cast<__u8>(reg), static_cast<__u8>(value));
    close(fd);
    if (result < 0) {
        throw std::runtime_error("cannot write register " + std::to_string(reg));
    }
}

// Unlike set_register, a failed transfer does not throw: it returns a negative number, which no
// register value can be.
int get_register(int address, int reg) {
    int fd = bus_at(address);
    int value = i2c_smbus_read_byte_data(fd, static_cast<__u8>(reg));
    close(fd);
    return value;
}

void bind_gadget() {
    // An unbound gadget's UDC file reads as empty or as a lone newline. Anything else names a
    // controller, and binding again would be refused.
    if (!read_text(gadget_udc).empty() && read_text(gadget_udc) != "\n") {
        return;
    }
    std::string udc;
    // The last entry listed is used, which is the right one as long as the machine has a single
    // controller.
    for (const auto &entry : std::filesystem::directory_iterator("/sys/class/udc")) {
        udc = entry.path().filename();
    }
    write_text(gadget_udc, udc);
    if (!wait_for_path("/dev/ttyACM0", std::chrono::milliseconds(10000))) {
        throw std::runtime_error("/dev/ttyACM0 did not come back after binding the gadget");
    }
}

// Returns without waiting for the device nodes to go; wait_for_path with present false does that.
void unbind_gadget() {
    write_text(gadget_udc, "\n");
}

// The path is tested before the clock, so even a limit of 0 gives one look.
bool wait_for_path(const std::string &path, std::chrono::milliseconds limit, bool present) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if ((access(path.c_str(), F_OK) == 0) == present) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Child::Child(const std::vector<std::string> &argv, const test::ProcessOptions &options) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipes' original ends out of the program. The copies dup2 makes on 0,
    // 1 and 2 do not carry the flag and stay open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes");
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        test::exec_with(argv, options);
    }
    // The parent drops the child's ends; while it held the write ends, reading would never come to
    // an end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    errfd_ = err[0];
}

Child::~Child() {
    // pid_ is -1 once finish() has reaped the child, and kill() with -1 would signal every process
    // it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, errfd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// For use before finish(), which gives up the process number.
void Child::signal(int number) {
    kill(pid_, number);
}

void Child::send(const std::string &line) {
    std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("the child does not take input");
    }
}

// Text after the returned line stays in buffered_ for the next call. With "a\nGPIO opened\nF=1"
// buffered, a search for "GPIO opened" returns the first two lines and leaves "F=1".
std::string Child::read_until(const std::string &text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        size_t found = buffered_.find(text);
        if (found != std::string::npos) {
            size_t end = buffered_.find('\n', found);
            // The text is there but its line is not complete yet, so reading goes on until the
            // newline arrives.
            if (end != std::string::npos) {
                std::string upto = buffered_.substr(0, end + 1);
                buffered_.erase(0, end + 1);
                return upto;
            }
        }
        // Worked out afresh each time round, so output that trickles in does not stretch the
        // limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return "";
        }
        pollfd fd{out_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left decides.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[512];
        ssize_t got = read(out_, chunk, sizeof chunk);
        if (got <= 0) {
            return "";
        }
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

int Child::finish(std::chrono::milliseconds limit) {
    // End of input is what tells the program to stop. in_ becomes -1 so that the destructor does
    // not close it a second time.
    close(in_);
    in_ = -1;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    // Set only when the child ended within the limit; after a kill at the limit it stays 0.
    died_of_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    char chunk[512];
    ssize_t got;
    // Standard error is collected only here, after the child has ended, so errors() is empty
    // before that and after a kill at the limit.
    while ((got = read(errfd_, chunk, sizeof chunk)) > 0) {
        err_.append(chunk, static_cast<size_t>(got));
    }
    // An exit with 2 gives 2; a death by SIGTERM gives -1, with died_of() telling it from a
    // timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace robot_rig
