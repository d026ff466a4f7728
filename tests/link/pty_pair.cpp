/*
 * Provides the pseudo-terminal on which tests play the board, with helpers that turn bytes into
 * hex text and back and that poll for a condition. Bytes for the code under test go into the
 * master and are counted or taken back at the slave; bytes it sends are read from the master under
 * a deadline. OneReply runs one such exchange on its own thread, so that the test's thread can sit
 * inside a blocking query meanwhile. Setup and write errors are thrown, while reads after a
 * hang-up just come back short or empty.
 */
#include "tests/link/pty_pair.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace linktest {

namespace {

// Resetting the descriptor to -1 makes a second call harmless, which lets the destructor follow an
// explicit hang_up.
void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Reads errno when called, so a caller that cleans up first has to save and restore it.
[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

// Parsing stops at the first token that is not hex, and an empty text gives no bytes. A value
// above FF keeps its low eight bits.
Bytes bytes_of(const std::string &hex) {
    Bytes bytes;
    std::istringstream in(hex);
    unsigned value;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

std::string hex_of(const Bytes &bytes) {
    std::string text;
    // Room for a space, two digits and the terminating zero.
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        fail("posix_openpt");
    }
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        // Closing may change errno, and the message should name the call that failed.
        int error = errno;
        close_fd(master_);
        errno = error;
        fail("unlocking the pseudo-terminal");
    }
    path_ = name;
    // Non-blocking, so that take_buffered ends when the queue is empty instead of waiting for
    // more. O_NOCTTY keeps the terminal from becoming the test process's controlling one.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios settings{};
    if (slave_ < 0 || tcgetattr(slave_, &settings) != 0) {
        int error = errno;
        close_fd(slave_);
        close_fd(master_);
        errno = error;
        fail("opening " + path_);
    }
    // Raw before any byte goes through, or the line discipline would echo
    // and hold bytes back for a newline.
    cfmakeraw(&settings);
    // The settings belong to the terminal and not to this descriptor, so they also hold for
    // whoever opens the slave by its path.
    tcsetattr(slave_, TCSANOW, &settings);
}

PtyPair::~PtyPair() {
    hang_up();
}

void PtyPair::put(const Bytes &bytes) {
    // What already waits is counted in: with 3 bytes there and 7 put, the wait is for 10. The sum
    // works out as long as nobody takes bytes from the slave during the call.
    int before = buffered();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("writing to the master");
        }
        sent += static_cast<std::size_t>(n);
    }
    int expected = before + static_cast<int>(bytes.size());
    if (!wait_until([&] { return buffered() >= expected; })) {
        throw std::runtime_error("bytes written to the master never reached the slave");
    }
}

// Gives -1, not 0, once the slave is closed, so a test for an empty queue does not pass on a dead
// pair.
int PtyPair::buffered() const {
    int count = 0;
    if (slave_ < 0 || ioctl(slave_, FIONREAD, &count) != 0) {
        return -1;
    }
    return count;
}

Bytes PtyPair::take_buffered() {
    Bytes bytes;
    std::uint8_t chunk[256];
    ssize_t n;
    while (slave_ >= 0 && (n = read(slave_, chunk, sizeof chunk)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

// Returns fewer bytes on a timeout or a hang-up, so callers check the size or compare the whole
// text.
Bytes PtyPair::take_written(std::size_t count, std::chrono::milliseconds limit) {
    Bytes bytes;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < count && master_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd waiting = {master_, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            // A timeout or an interrupted poll goes back to the deadline check, so interruptions
            // cannot stretch the limit.
            continue;
        }
        std::uint8_t chunk[256];
        // Reading no more than is still wanted leaves a following frame for the next call.
        ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

void PtyPair::hang_up() {
    close_fd(slave_);
    close_fd(master_);
}

// The reply is copied into the thread because callers pass temporaries; the pair is held by
// reference and must outlive this object.
OneReply::OneReply(PtyPair &pty, const Bytes &reply)
    : thread_([this, &pty, reply] {
          query_ = pty.take_written(7);
          // An exception that left the thread's function would end the whole process.
          try {
              if (query_.size() == 7) {
                  pty.put(reply);
              }
          } catch (const std::exception &) {
              // The query's checks fail on the missing reply.
              query_.clear();
          }
      }) {}

OneReply::~OneReply() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Joining first means that the reply has been put as well, and a second call just returns the
// stored query.
Bytes OneReply::query() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return query_;
}

} // namespace linktest
