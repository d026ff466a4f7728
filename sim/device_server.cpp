/*
 * Turns lines of text arriving on a Unix stream socket into calls on the simulated switches and
 * rangers, and sends each result back as a decimal number. start() sets up the socket and a wake
 * pipe, then runs serve() in a thread; serve() polls, and receive() cuts the bytes into lines,
 * checks link_gone() and passes each line to answer(). A connection is unbound until a set-up
 * request fixes its kind, which decides the requests it may make afterwards. While the thread
 * runs, the connection list belongs to it alone; stop() touches the list only after joining.
 */
#include "sim/device_server.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

// Far longer than any request; a client that sends more is not speaking the protocol.
constexpr size_t max_line = 100;
constexpr int backlog = 16;

// One row of the protocol: the first word of a line, how many numbers must follow it, the kind of
// connection it belongs to, and whether it binds an unbound connection. answer() checks a line
// against its row before using any number, so indexing the numbers is in range only while the
// counts here are right.
struct Request {
    const char *word;
    size_t arguments;
    bool gpio; // else I2C
    bool setup;
};

constexpr Request requests[] = {
    {"gpio_setup", 0, true, true},  {"pin_mode", 2, true, false},  {"pull", 2, true, false},
    {"pin_read", 1, true, false},   {"i2c_setup", 1, false, true}, {"i2c_read", 1, false, false},
    {"i2c_write", 2, false, false},
};

// Splits at spaces and drops empty pieces, so " pin_read  4 " gives "pin_read" and "4", and a line
// of spaces gives no words. Tabs are not separators.
std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) {
            end = line.size();
        }
        if (end > at) {
            words.push_back(line.substr(at, end - at));
        }
        at = end + 1;
    }
    return words;
}

// Succeeds only when the whole word is a decimal int: "-5" passes, while "+5", "12x", "0x1F" and a
// value too large for int do not.
bool number_of(const std::string &word, int *value) {
    const char *end = word.data() + word.size();
    auto [stop, status] = std::from_chars(word.data(), end, *value);
    return status == std::errc() && stop == end;
}

// The trace is JSON: what a client sent is quoted only as printable ASCII.
std::string printable(const std::string &text) {
    std::string out = text;
    for (char &c : out) {
        if (c < ' ' || c > '~') {
            c = '?';
        }
    }
    return out;
}

bool in_byte_range(int value) {
    return value >= 0 && value <= 0xFF;
}

} // namespace

DeviceServer::DeviceServer(World &world, Trace &trace)
    : world_(world), trace_(trace), rangers_(world, trace), switches_(world, trace) {}

DeviceServer::~DeviceServer() {
    stop();
}

void DeviceServer::start(const std::string &socket_path) {
    if (listen_fd_ >= 0) {
        throw std::logic_error("the device server is already started");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, which the memcpy below copies along with
    // it.
    if (socket_path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("device socket path longer than " +
                                 std::to_string(sizeof address.sun_path - 1) +
                                 " bytes: " + socket_path);
    }
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot make the device socket: ") +
                                 std::strerror(errno));
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0) {
        // Saved first because close() may overwrite errno.
        int error = errno;
        close(fd);
        throw std::runtime_error("cannot listen on the device socket " + socket_path + ": " +
                                 std::strerror(error));
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        int error = errno;
        close(fd);
        // bind() has already created the socket file, so it has to be removed here as well.
        unlink(socket_path.c_str());
        throw std::runtime_error(std::string("cannot make the device server's pipe: ") +
                                 std::strerror(error));
    }
    // Members are set only once every system call has succeeded, so a throw above leaves the
    // object unstarted and stop() with nothing to release. The thread comes last because serve()
    // reads these descriptors at once.
    path_ = socket_path;
    listen_fd_ = fd;
    wake_read_ = wake[0];
    wake_write_ = wake[1];
    thread_ = std::thread([this] { serve(); });
}

// Wakes serve() out of its endless poll through the pipe and joins it before closing anything, so
// no descriptor is closed while the thread still uses it. Each descriptor is then reset to -1,
// which makes a second call harmless and lets start() run again.
void DeviceServer::stop() {
    if (thread_.joinable()) {
        char byte = 1;
        while (write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (Connection &connection : connections_) {
        close(connection.fd);
    }
    connections_.clear();
    for (int *fd : {&wake_read_, &wake_write_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        unlink(path_.c_str());
    }
}

// The poll set is rebuilt each round: slot 0 is the wake pipe, slot 1 the listening socket, and
// connection i sits in slot i + 2. That mapping holds only while connections_ keeps its size, so
// receive() merely marks a connection as closing, erasing waits for the loop after it, and
// accepting comes last.
void DeviceServer::serve() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{wake_read_, POLLIN, 0}, {listen_fd_, POLLIN, 0}});
        for (const Connection &connection : connections_) {
            fds.push_back({connection.fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            trace_.error("device_server", std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        // In the order they came, so a close and a later request on another
        // connection are seen in the order the client made them.
        for (size_t i = 0; i < connections_.size(); ++i) {
            if (fds[i + 2].revents != 0) {
                receive(connections_[i]);
            }
        }
        for (size_t i = 0; i < connections_.size();) {
            if (connections_[i].closing) {
                hang_up(connections_[i]);
                connections_.erase(connections_.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        if (fds[1].revents & POLLIN) {
            accept_one();
        }
    }
}

// The listening socket is non-blocking, so a client that gave up between poll and accept makes
// this return instead of stalling the other connections.
void DeviceServer::accept_one() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    Connection connection;
    connection.fd = fd;
    connection.id = next_id_++;
    connections_.push_back(std::move(connection));
}

// Reads at most 512 bytes per call; poll reports the socket again if more is waiting. A line may
// arrive in pieces and one read may hold several lines, so bytes collect in pending and every
// complete line is answered in order.
void DeviceServer::receive(Connection &connection) {
    char buffer[512];
    ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    // Zero means the client closed its end; other errors end the connection the same way.
    if (got <= 0) {
        connection.closing = true;
        return;
    }
    connection.pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    while (!connection.closing && (end = connection.pending.find('\n')) != std::string::npos) {
        std::string line = connection.pending.substr(0, end);
        connection.pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (link_gone(connection, line)) {
            connection.closing = true;
            break;
        }
        // MSG_NOSIGNAL makes a vanished client a failed send instead of a SIGPIPE that would end
        // the process.
        std::string reply = std::to_string(answer(connection, line)) + "\n";
        // Replies are tiny; a client whose buffer is full is not reading them.
        if (send(connection.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            static_cast<ssize_t>(reply.size())) {
            connection.closing = true;
        }
    }
    // Complete lines have been taken out by now, so the limit applies to the unfinished rest: 100
    // bytes without a newline may wait for more, 101 may not.
    if (connection.pending.size() > max_line) {
        trace_.error("device_server", "connection " + std::to_string(connection.id) +
                                          " sent a line longer than " + std::to_string(max_line) +
                                          " bytes; closed");
        connection.closing = true;
    }
}

// A request on a link past its closing time gets no answer: the connection
// is hung up, which the client sees as the device node gone.
bool DeviceServer::link_gone(const Connection &connection, const std::string &line) const {
    // An unbound connection has no kind yet, so the request's own prefix picks the closing time:
    // "i2c_setup 112" is judged as I2C, anything not starting with "i2c_" as GPIO.
    Kind kind = connection.kind;
    if (kind == Kind::unbound) {
        kind = line.rfind("i2c_", 0) == 0 ? Kind::i2c : Kind::gpio;
    }
    const WorldConfig &config = world_.config();
    const std::optional<double> &after =
        kind == Kind::gpio ? config.gpio_closes_after_s : config.i2c_closes_after_s;
    // With no closing time set the link stays up. With 5.0, a request at 4.9 s is answered and one
    // at 5.0 s is not. The time is checked only when a line arrives, so an idle connection stays
    // open until its next request.
    if (!after || trace_.now() < *after) {
        return false;
    }
    trace_.event("link_gone",
                 {{"conn", connection.id}, {"kind", kind == Kind::gpio ? "gpio" : "i2c"}});
    return true;
}

// Checks the word, the numbers, their count and then the connection's state, in that order, before
// any device is touched. A refusal is traced and answered -1 but leaves the connection open and
// its kind unchanged, so a client whose "i2c_setup 128" was refused can still send a valid set-up.
int DeviceServer::answer(Connection &connection, const std::string &line) {
    auto refuse = [&](const std::string &why) {
        trace_.error("device_server", "connection " + std::to_string(connection.id) + ": " + why +
                                          ": \"" + printable(line) + "\"");
        return -1;
    };
    std::vector<std::string> words = words_of(line);
    if (words.empty()) {
        return refuse("empty request");
    }
    const Request *request = nullptr;
    for (const Request &known : requests) {
        if (words[0] == known.word) {
            request = &known;
        }
    }
    if (request == nullptr) {
        return refuse("unknown request");
    }
    std::vector<int> numbers;
    for (size_t i = 1; i < words.size(); ++i) {
        int value = 0;
        if (!number_of(words[i], &value)) {
            return refuse("not a decimal number");
        }
        numbers.push_back(value);
    }
    if (numbers.size() != request->arguments) {
        return refuse("takes " + std::to_string(request->arguments) + " numbers");
    }
    Kind kind = request->gpio ? Kind::gpio : Kind::i2c;
    if (request->setup) {
        if (connection.kind != Kind::unbound) {
            return refuse("a second set-up on one connection");
        }
        if (kind == Kind::i2c && (numbers[0] < 0 || numbers[0] > 0x7F)) {
            return refuse("not a 7-bit address");
        }
        connection.kind = kind;
        if (kind == Kind::gpio) {
            // switches_ is shared by all connections, so a new GPIO set-up resets it for any other
            // GPIO connection too.
            switches_.reset();
            trace_.event("gpio_open", {{"conn", connection.id}});
        } else {
            connection.address = numbers[0];
            trace_.event("i2c_open", {{"conn", connection.id}, {"addr", connection.address}});
        }
        return 0;
    }
    if (connection.kind != kind) {
        return refuse(connection.kind == Kind::unbound ? "a request before the set-up"
                                                       : "a request of the other device kind");
    }
    const std::string &word = words[0];
    if (word == "pin_mode") {
        return switches_.pin_mode(numbers[0], numbers[1]);
    }
    if (word == "pull") {
        return switches_.pull(numbers[0], numbers[1]);
    }
    if (word == "pin_read") {
        return switches_.read(numbers[0]);
    }
    // Only I2C requests get this far; pin numbers and modes went to switches_ without a range
    // check here. "i2c_write 0 256" is refused at this point.
    for (int value : numbers) {
        if (!in_byte_range(value)) {
            return refuse("register and value must be 0..255");
        }
    }
    if (word == "i2c_read") {
        return rangers_.read(connection.address, numbers[0]);
    }
    return rangers_.write(connection.address, numbers[0], numbers[1]);
}

// Closes the descriptor and traces the end of a bound connection; one that was never set up leaves
// no event, just as it had no open event. The caller must erase the entry, since its fd is no
// longer valid.
void DeviceServer::hang_up(Connection &connection) {
    close(connection.fd);
    if (connection.kind == Kind::gpio) {
        trace_.event("gpio_close", {{"conn", connection.id}});
    } else if (connection.kind == Kind::i2c) {
        trace_.event("i2c_close", {{"conn", connection.id}, {"addr", connection.address}});
    }
}

} // namespace sim
