/*
 * Checks the serial-port calls against a pseudo-terminal pair: the code under test holds the slave
 * end, while the test plays the board on the master end. Most tests build an OpenPort, which opens
 * the slave on construction, then feed bytes in with put or collect them with take_written. The
 * open tests read the terminal settings back from the kernel or compare the error text on standard
 * error. The last tests cover waiting: a late byte, a hang-up, a full buffer and ten seconds of
 * silence.
 */
#include "tests/link/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "wiringSerial.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using linktest::Bytes;
using linktest::bytes_of;
using linktest::hex_of;
using linktest::PtyPair;

// A port opened with serialOpen on a fresh pseudo-terminal; closed on exit.
struct OpenPort {
    explicit OpenPort(int baud = 115200) : fd(serialOpen(pty.slave_path().c_str(), baud)) {}
    // The body runs before the members are destroyed, so the slave is closed while the pair still
    // exists. A failed open leaves fd at -1 and there is nothing to close.
    ~OpenPort() {
        if (fd >= 0) {
            serialClose(fd);
        }
    }
    // Must stay declared before fd: members are initialised in this order, and opening fd needs
    // the path of a pair that already exists.
    PtyPair pty;
    int fd;
};

// User plus system time in seconds for the calling thread alone, so work in other threads does not
// count against a wait being measured.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

TEST(SerialOpen, SetsThePortRawEightNoneOneWithoutFlowControl) {
    OpenPort port;
    ASSERT_GE(port.fd, 0);
    termios settings{};
    ASSERT_EQ(0, tcgetattr(port.fd, &settings));
    // The conditions are worked out once, while the table is built. The text beside each one tells
    // a failure apart from the others.
    const struct {
        const char *what;
        bool holds;
    } checks[] = {
        {"8 data bits", (settings.c_cflag & CSIZE) == CS8},
        {"no parity", (settings.c_cflag & PARENB) == 0},
        {"one stop bit", (settings.c_cflag & CSTOPB) == 0},
        {"modem lines ignored", (settings.c_cflag & CLOCAL) != 0},
        {"receiver on", (settings.c_cflag & CREAD) != 0},
        {"no hardware flow control", (settings.c_cflag & CRTSCTS) == 0},
        {"no software flow control", (settings.c_iflag & (IXON | IXOFF | IXANY)) == 0},
        {"no input translation", (settings.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) == 0},
        {"no output processing", (settings.c_oflag & OPOST) == 0},
        {"not canonical", (settings.c_lflag & ICANON) == 0},
        {"no echo", (settings.c_lflag & (ECHO | ECHONL)) == 0},
        {"no signal characters", (settings.c_lflag & ISIG) == 0},
        {"reads return at once", settings.c_cc[VMIN] == 0 && settings.c_cc[VTIME] == 0},
        {"blocking descriptor", (fcntl(port.fd, F_GETFL) & O_NONBLOCK) == 0},
        {"not inherited by programs it starts", (fcntl(port.fd, F_GETFD) & FD_CLOEXEC) != 0},
    };
    for (const auto &check : checks) {
        EXPECT_TRUE(check.holds) << check.what;
    }
}

// The termios speeds are coded constants rather than plain numbers, so the table pairs each rate
// with its constant. Every row opens a fresh pair, so no setting carries over from the row before.
TEST(SerialOpen, SetsTheBaudRateBothWays) {
    const struct {
        int baud;
        speed_t speed;
    } cases[] = {{115200, B115200}, {9600, B9600}, {57600, B57600}, {230400, B230400}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.baud);
        OpenPort port(row.baud);
        ASSERT_GE(port.fd, 0);
        termios settings{};
        ASSERT_EQ(0, tcgetattr(port.fd, &settings));
        EXPECT_EQ(row.speed, cfgetispeed(&settings));
        EXPECT_EQ(row.speed, cfgetospeed(&settings));
    }
}

struct FailureCase {
    const char *name;
    // Owned strings, because the paths are put together at run time from the temporary directory.
    std::string device;
    int baud;
    // A part of the message that must appear. Rows ending in a newline also fix how the line ends.
    std::string says;
};

TEST(SerialOpen, AFailureGivesMinusOneAndOneLineSayingWhatToDo) {
    test::TempDir dir;
    test::write_file(dir.file("plain-file"), "not a port");
    PtyPair pty;
    std::vector<FailureCase> cases = {
        {"missing device", dir.file("ttyACM9"), 115200,
         "no such device " + dir.file("ttyACM9") +
             ": is the board plugged in? (ROBOT_SERIAL_DEVICE names another port)\n"},
        {"not a terminal", dir.file("plain-file"), 115200,
         dir.file("plain-file") + " is not a serial port"},
        {"a directory", dir.path(), 115200, "cannot open " + dir.path()},
        {"unknown baud rate", pty.slave_path(), 12345, "unsupported speed 12345"},
        {"zero baud rate", pty.slave_path(), 0, "unsupported speed 0"},
    };
    // Root is not held back by permission bits, so for root the locked file would not give the
    // expected refusal.
    if (geteuid() != 0) {
        test::write_file(dir.file("locked"), "");
        chmod(dir.file("locked").c_str(), 0);
        cases.push_back({"no permission", dir.file("locked"), 115200,
                         "permission denied on " + dir.file("locked") +
                             ": is the user in the dialout group?\n"});
    }
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        int fd = serialOpen(row.device.c_str(), row.baud);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(-1, fd);
        EXPECT_NE(std::string::npos, err.find(row.says)) << err;
        // Counting newlines holds the message to one line, even where the row compares only a part
        // of it.
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    }
}

TEST(SerialOpen, LeavesWhatWasBufferedBeforeInPlace) {
    PtyPair pty;
    // Eight bytes are waiting before the open. If opening flushed the input, the count below would
    // be 0 instead of 8.
    pty.put(bytes_of("80 00 40 01 20 01 48 11"));
    int fd = serialOpen(pty.slave_path().c_str(), 115200);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(8, serialDataAvail(fd));
    serialClose(fd);
}

TEST(SerialIo, EveryByteValuePassesUnchangedBothWays) {
    OpenPort port;
    ASSERT_GE(port.fd, 0);
    Bytes all;
    // The counter is an int because an eight-bit one would wrap from 255 to 0 and the loop would
    // not end.
    for (int value = 0; value < 256; ++value) {
        all.push_back(static_cast<std::uint8_t>(value));
    }
    // The values include 0x03, 0x0A, 0x0D, 0x11 and 0x13, which a terminal in its usual mode would
    // act on or translate instead of passing on.
    port.pty.put(all);
    EXPECT_EQ(256, serialDataAvail(port.fd));
    Bytes in;
    for (int i = 0; i < 256; ++i) {
        // The result stays an int until it is checked: 0xFF must arrive as 255, distinct from the
        // -1 of an error.
        int byte = serialGetchar(port.fd);
        ASSERT_GE(byte, 0) << "byte " << i;
        in.push_back(static_cast<std::uint8_t>(byte));
    }
    EXPECT_EQ(hex_of(all), hex_of(in));
    EXPECT_EQ(0, serialDataAvail(port.fd));

    for (std::uint8_t byte : all) {
        serialPutchar(port.fd, byte);
    }
    EXPECT_EQ(hex_of(all), hex_of(port.pty.take_written(all.size())));
}

TEST(SerialIo, DataAvailCountsWithoutConsuming) {
    OpenPort port;
    ASSERT_GE(port.fd, 0);
    EXPECT_EQ(0, serialDataAvail(port.fd));
    port.pty.put(bytes_of("01 02 03"));
    EXPECT_EQ(3, serialDataAvail(port.fd));
    // Asked twice on purpose: a count that consumed input would differ the second time.
    EXPECT_EQ(3, serialDataAvail(port.fd));
    EXPECT_EQ(1, serialGetchar(port.fd));
    EXPECT_EQ(2, serialDataAvail(port.fd));
}

TEST(SerialIo, ErrorsGiveMinusOne) {
    // Gives a descriptor number that was valid and is now closed. Nothing is opened between the
    // close and the calls, so the number is not reused.
    int closed = open("/dev/null", O_RDONLY);
    ASSERT_GE(closed, 0);
    close(closed);
    EXPECT_EQ(-1, serialDataAvail(closed));
    EXPECT_EQ(-1, serialGetchar(closed));
    serialPutchar(closed, 0x80);
}

TEST(SerialIo, GetcharWaitsForAByteStillToCome) {
    OpenPort port;
    ASSERT_GE(port.fd, 0);
    // The byte may arrive before or during the call below; both orders must give 0xA5. As that
    // value is above 127, a sign-extended result would show up as negative.
    std::thread board([&] {
        std::uint8_t byte = 0xA5;
        EXPECT_EQ(1, write(port.pty.master(), &byte, 1));
    });
    EXPECT_EQ(0xA5, serialGetchar(port.fd));
    // The thread must be joined before it goes out of scope, or its destructor ends the whole
    // program.
    board.join();
}

TEST(SerialIo, GetcharOnAHungUpPortGivesMinusOneWithoutWaitingOut) {
    OpenPort port;
    ASSERT_GE(port.fd, 0);
    port.pty.hang_up();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, serialGetchar(port.fd));
    EXPECT_EQ(-1, serialDataAvail(port.fd));
    // Returns nothing to check; it only has to come back within the limit below.
    serialPutchar(port.fd, 0x80);
    // Well short of the 10 s time-out: the hang-up itself ends the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A USB port whose far end stops reading takes no more bytes; a pseudo-
// terminal does the same once its buffer is full.
TEST(SerialIo, PutcharOnAPortThatTakesNothingGivesUpWithATimeOut) {
    OpenPort port;
    ASSERT_GE(port.fd, 0);
    int error = 0;
    // The test never reads the master end, so the bytes pile up until a call fails. The cap of
    // 1,048,576 bytes ends the loop if no error is ever reported.
    for (int sent = 0; sent < (1 << 20) && error == 0; ++sent) {
        // errno is the only sign of failure here, and a call that succeeds need not reset it, so
        // it is cleared before each byte and copied right after.
        errno = 0;
        serialPutchar(port.fd, 0x55);
        error = errno;
    }
    EXPECT_EQ(ETIMEDOUT, error) << strerror(error);
}

TEST(SerialIo, GetcharGivesUpAfterTenSecondsWithoutSpinning) {
    OpenPort port;
    ASSERT_GE(port.fd, 0);
    auto start = std::chrono::steady_clock::now();
    double cpu_before = cpu_seconds();
    EXPECT_EQ(-1, serialGetchar(port.fd));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Slightly under ten seconds, to leave room for timer rounding.
    EXPECT_GE(waited, 9.9);
    // A loop that polled without sleeping would use close to ten seconds of processor time; a
    // sleeping wait uses almost none.
    EXPECT_LT(cpu_seconds() - cpu_before, 1.0) << "the wait spun";
}

} // namespace
