// The link on the real cdc-acm /dev/ttyACM0, its far end the USB gadget's
// /dev/ttyGS0: the settings the driver keeps, every byte value and the
// frames both ways, and the port vanishing under an open link.
#include "robot/arduino.h"
#include "tests/robot/kernel_rig.h"
#include "tests/support/scoped_env.h"
#include "wiringSerial.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The robot's end of the link, opened by name where a test works below the arduino calls.
const char board_port[] = "/dev/ttyACM0";
const char gadget_port[] = "/dev/ttyGS0";

// The fixture plays the board: it holds the gadget side while a test drives the robot side through
// the serial or arduino calls. SetUp binds the gadget before opening it, so a test starts with the
// port plugged in. TearDown binds again because a test may end with the gadget unbound.
class SerialKernel : public ::testing::Test {
  protected:
    void SetUp() override {
        robot_rig::bind_gadget();
        open_gadget();
    }
    void TearDown() override {
        close(gadget_);
        robot_rig::bind_gadget();
    }

    void open_gadget() {
        gadget_ = open(gadget_port, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(gadget_, 0) << gadget_port;
        // A tty starts with echo and line editing on. Without raw mode the gadget side would send
        // the robot's bytes back to it, hold input until a newline and act on control bytes, so
        // binary frames would not survive.
        termios raw{};
        ASSERT_EQ(tcgetattr(gadget_, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(gadget_, TCSANOW, &raw), 0);
    }

    // arduino_open with the gadget side answering its run-state query as a
    // powered board does; the queries leave nothing behind on either side.
    void open_link() {
        // arduino_open waits for its query to be answered, so the board has to answer from a
        // second thread. Seven bytes make one frame; after a shorter read nothing is sent back.
        // The join comes before the assertion because destroying a thread that is still joinable
        // ends the whole test program.
        std::thread board([this] {
            if (gadget_read(7).size() == 7) {
                gadget_write(run_state_answer);
            }
        });
        int opened = arduino_open();
        board.join();
        ASSERT_EQ(opened, 0);
        // Queries sent before the answer arrived may still be on the way.
        while (!gadget_read(1, 200ms).empty()) {
        }
    }

    // Bytes that reach the gadget side within the limit.
    std::vector<unsigned char> gadget_read(size_t count, std::chrono::milliseconds limit = 5000ms) {
        // Returns as soon as count bytes are in, or with fewer at the limit, so callers check the
        // size. A read asks for no more than is still missing, which leaves a following frame in
        // the tty for the next call. poll waits in 100 ms steps, so the limit can be overrun by
        // about that much.
        std::vector<unsigned char> bytes;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{gadget_, POLLIN, 0};
            if (poll(&fd, 1, 100) > 0) {
                unsigned char chunk[512];
                ssize_t got = read(gadget_, chunk, std::min(sizeof chunk, count - bytes.size()));
                if (got > 0) {
                    bytes.insert(bytes.end(), chunk, chunk + got);
                }
            }
        }
        return bytes;
    }
    void gadget_write(const std::vector<unsigned char> &bytes) {
        ASSERT_EQ(write(gadget_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the board's side has at least count bytes buffered.
    static bool wait_buffered(int fd, int count) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (serialDataAvail(fd) < count) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The frame of the record 10, 0, 0, as in the second row of examples.
    const std::vector<unsigned char> run_state_answer{0x80, 0x02, 0x40, 0x00, 0x00, 0x00, 0x00};
    // Keeps a device named in the tester's environment from replacing /dev/ttyACM0 while the
    // fixture lives.
    test::ScopedEnv no_override_{"ROBOT_SERIAL_DEVICE", std::nullopt};
    // -1 while the gadget side is closed. Tests that close it early reset it, so TearDown cannot
    // close a number that has since gone to another file.
    int gadget_ = -1;
};

TEST_F(SerialKernel, TheDriverKeepsRaw8N1At115200WithoutFlowControl) {
    int fd = serialOpen(board_port, 115200);
    ASSERT_GE(fd, 0);
    // tcsetattr reports success even when it could apply just part of a request, so the settings
    // are read back from the driver. They are a copy, which lets the port close before the checks.
    termios kept{};
    ASSERT_EQ(tcgetattr(fd, &kept), 0);
    serialClose(fd);
    const struct {
        const char *name;
        std::function<bool(const termios &)> holds;
    } rows[] = {
        {"input speed 115200", [](const termios &t) { return cfgetispeed(&t) == B115200; }},
        {"output speed 115200", [](const termios &t) { return cfgetospeed(&t) == B115200; }},
        {"8 data bits", [](const termios &t) { return (t.c_cflag & CSIZE) == CS8; }},
        {"no parity", [](const termios &t) { return !(t.c_cflag & PARENB); }},
        {"one stop bit", [](const termios &t) { return !(t.c_cflag & CSTOPB); }},
        {"no RTS/CTS", [](const termios &t) { return !(t.c_cflag & CRTSCTS); }},
        {"receiver on, modem lines ignored",
         [](const termios &t) { return (t.c_cflag & CREAD) && (t.c_cflag & CLOCAL); }},
        {"no XON/XOFF", [](const termios &t) { return !(t.c_iflag & (IXON | IXOFF | IXANY)); }},
        {"no CR/NL translation on input",
         [](const termios &t) { return !(t.c_iflag & (ICRNL | INLCR | IGNCR)); }},
        {"8th bit kept", [](const termios &t) { return !(t.c_iflag & (ISTRIP | INPCK)); }},
        {"no output processing", [](const termios &t) { return !(t.c_oflag & OPOST); }},
        {"not canonical, no echo, no signals",
         [](const termios &t) { return !(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)); }},
        {"reads return what is there",
         [](const termios &t) { return t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0; }},
    };
    for (const auto &row : rows) {
        EXPECT_TRUE(row.holds(kept)) << row.name;
    }
}

TEST_F(SerialKernel, EveryByteValuePassesBothWays) {
    int fd = serialOpen(board_port, 115200);
    ASSERT_GE(fd, 0);
    // These include values a tty in cooked mode would act on, such as 0x03 (interrupt), 0x0D
    // (turned into 0x0A), and 0x11 and 0x13 (flow control).
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<unsigned char>(i);
    }
    for (unsigned char byte : all) {
        serialPutchar(fd, byte);
    }
    EXPECT_EQ(gadget_read(all.size()), all) << "robot to board";
    gadget_write(all);
    ASSERT_TRUE(wait_buffered(fd, 256));
    std::vector<unsigned char> back;
    for (int i = 0; i < 256; ++i) {
        back.push_back(static_cast<unsigned char>(serialGetchar(fd)));
    }
    EXPECT_EQ(back, all) << "board to robot";
    // A surplus byte at the end would escape the comparison above, which takes just 256.
    EXPECT_EQ(serialDataAvail(fd), 0);
    serialClose(fd);
}

// A record and its bytes on the wire. cmd, val1 and val2 take 16 bits each, high bit first; these
// 48 bits and a closing 0 are cut into seven groups of 7, and only the first byte has its top bit
// set. In the frame for 2, 20, 100 the last three groups are 0100000 0000001 1001000: 0100 ends
// val1 (20), and 000 0000001 100100 is val2 (100).
struct Example {
    command_data_t record;
    std::vector<unsigned char> frame;
};

// Negative values travel as two's complement: -30 is 0xFFE2, hence 0x7F, 0x44 at the end of the
// third row. The row of -1 sets all 48 data bits, and the closing 0 makes its last byte 0x7E.
const Example examples[] = {
    {{2, 20, 100}, {0x80, 0x00, 0x40, 0x01, 0x20, 0x01, 0x48}},
    {{10, 0, 0}, {0x80, 0x02, 0x40, 0x00, 0x00, 0x00, 0x00}},
    {{2, 20, -30}, {0x80, 0x00, 0x40, 0x01, 0x27, 0x7F, 0x44}},
    {{3, 10, -5}, {0x80, 0x00, 0x60, 0x00, 0x57, 0x7F, 0x76}},
    {{-1, -1, -1}, {0xFF, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7E}},
};

TEST_F(SerialKernel, FramesPassBothWays) {
    open_link();
    for (const Example &example : examples) {
        SCOPED_TRACE("record " + std::to_string(example.record.cmd) + ", " +
                     std::to_string(example.record.val1) + ", " +
                     std::to_string(example.record.val2));
        arduino_send(example.record);
        EXPECT_EQ(gadget_read(7), example.frame);
        gadget_write(example.frame);
        command_data_t got{};
        auto deadline = std::chrono::steady_clock::now() + 5s;
        // The frame may still be crossing the USB link, so the receive is repeated until it
        // returns 0. The deadline turns a lost frame into failed comparisons instead of a hang.
        while (arduino_receive(&got) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(got.cmd, example.record.cmd);
        EXPECT_EQ(got.val1, example.record.val1);
        EXPECT_EQ(got.val2, example.record.val2);
    }
    arduino_close();
}

TEST_F(SerialKernel, AnUnpluggedPortFailsEveryCallAtOnceAndComesBack) {
    open_link();
    arduino_send({2, 20, 100});
    ASSERT_EQ(gadget_read(7).size(), 7u);
    close(gadget_);
    gadget_ = -1;
    robot_rig::unbind_gadget();
    // The node goes some time after the unbind. Timing starts once it is gone, so the limit below
    // covers just the three calls.
    ASSERT_TRUE(robot_rig::wait_for_path(board_port, 10000ms, false));
    auto start = std::chrono::steady_clock::now();
    arduino_send({2, 20, 100});
    command_data_t got{};
    EXPECT_EQ(arduino_receive(&got), -1);
    arduino_clear();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "calls on a gone port must not wait";
    arduino_close();

    robot_rig::bind_gadget();
    open_gadget();
    // A full open after the replug shows that the lost port left nothing behind that blocks a new
    // link.
    open_link();
    arduino_close();
}

// With nothing reading the gadget side, cdc-acm's write buffers fill after a
// few frames and the port takes no more; the open must end all the same. Its
// close still waits for what is left unsent: cdc-acm's 30 s closing_wait.
TEST_F(SerialKernel, AFarEndThatStopsReadingFailsTheOpenInsteadOfHanging) {
    close(gadget_);
    gadget_ = -1;
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    int opened = arduino_open();
    auto took = std::chrono::steady_clock::now() - start;
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(opened, -1);
    EXPECT_NE(out.find("Arduino stalled: its port /dev/ttyACM0 took no byte within a second"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("failed to open Arduino"), std::string::npos) << out;
    // One second for the stalled byte and 30 s of closing_wait make about 31 s, so 40 leaves some
    // margin.
    EXPECT_LT(took, 40s) << "the open waited for the port";
    open_gadget();
}

// Ctrl-C sends the stop frame from the signal handler. On a port that takes
// nothing the handler must give up on it and still end the program.
TEST_F(SerialKernel, AStopSignalOnAPortThatTakesNothingStillEndsTheProgram) {
    std::thread board([this] {
        if (gadget_read(7).size() == 7) {
            gadget_write(run_state_answer);
        }
    });
    robot_rig::Child child({test::helper_path("link_stop_child")}, robot_rig::robot_options());
    std::string ready = child.read_until("ready");
    // Joined before gadget_ is closed below, as the thread reads and writes through it.
    board.join();
    ASSERT_NE(ready, "") << "the stop child did not open the link";
    // Nothing reads the gadget side now; a second opener of the port fills
    // every write buffer cdc-acm has.
    close(gadget_);
    gadget_ = -1;
    // O_NONBLOCK makes a write to a full port fail at once rather than sleep, and that failure
    // ends the loop below.
    int filler = open(board_port, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    std::vector<unsigned char> block(4096, 0x55);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (write(filler, block.data(), block.size()) > 0 &&
           std::chrono::steady_clock::now() < deadline) {
    }
    child.signal(SIGTERM);
    // The program has to die of the signal itself, not leave with an exit code of its own.
    EXPECT_EQ(child.finish(10000ms), -1);
    EXPECT_EQ(child.died_of(), SIGTERM) << "the handler hung on the full port";
    // Read again, the port drains and the filler closes without waiting.
    open_gadget();
    while (!gadget_read(4096, 200ms).empty()) {
    }
    close(filler);
}

// The port node has to exist here, since a missing one would give another error than permission
// denied. An exit status keeps just 8 bits, so -1 shows as 255.
TEST(SerialPermission, AUserOutsideTheDialoutGroupIsToldSo) {
    test::ProcessResult result = test::run_process(
        robot_rig::as_nobody({test::bin_path("align_check")}), robot_rig::robot_options("50\n"));
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.out, "failed to open Arduino\n");
    EXPECT_NE(
        result.err.find("permission denied on /dev/ttyACM0: is the user in the dialout group?"),
        std::string::npos)
        << result.err;
}

} // namespace
