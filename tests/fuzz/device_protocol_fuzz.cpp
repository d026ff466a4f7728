// The simulator's device socket as a hostile client talks to it: up to three
// connections, each sent arbitrary bytes. Every complete request line gets
// exactly one reply line holding one integer (fewer only once the server
// has closed a connection for a line too long), and a well-behaved client
// is served normally afterwards.
#include "sim/device_server.h"
#include "sim/trace.h"
#include "sim/world.h"
#include "sim/world_config.h"
#include "tests/fuzz/check.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

std::string socket_dir;

int connect_to(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    FUZZ_CHECK(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    return fd;
}

void send_all(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // the server closed it: allowed for a line too long
        }
        sent += static_cast<size_t>(n);
    }
}

std::string read_to_end(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
}

// Whether every line, the unterminated tail included, fits the server's limit.
bool lines_fit(const std::string &bytes) {
    size_t at = 0;
    while (at <= bytes.size()) {
        size_t end = bytes.find('\n', at);
        size_t length = (end == std::string::npos ? bytes.size() : end) - at;
        if (length > 100) {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return true;
}

void check_replies(const std::string &sent, const std::string &replies) {
    static const std::regex integer("-?[0-9]+");
    size_t requests = static_cast<size_t>(std::count(sent.begin(), sent.end(), '\n'));
    size_t count = 0, at = 0;
    while (at < replies.size()) {
        size_t end = replies.find('\n', at);
        FUZZ_CHECK(end != std::string::npos); // every reply is a whole line
        FUZZ_CHECK(std::regex_match(replies.substr(at, end - at), integer));
        ++count;
        at = end + 1;
    }
    FUZZ_CHECK(count <= requests);
    if (lines_fit(sent)) {
        FUZZ_CHECK(count == requests);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/device-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return -1;
    }
    socket_dir = pattern;
    std::atexit([] { rmdir(socket_dir.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t connections = 1 + data[0] % 3;
    std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<std::string> pieces;
    size_t share = rest.size() / connections;
    for (size_t i = 0; i < connections; ++i) {
        pieces.push_back(rest.substr(i * share, i + 1 == connections ? std::string::npos : share));
    }

    sim::Trace trace;
    sim::World world(sim::WorldConfig{}, trace);
    sim::DeviceServer server(world, trace);
    std::string path = socket_dir + "/devices";
    server.start(path);

    std::vector<int> fds;
    for (size_t i = 0; i < connections; ++i) {
        fds.push_back(connect_to(path));
    }
    for (size_t i = 0; i < connections; ++i) {
        send_all(fds[i], pieces[i]);
        shutdown(fds[i], SHUT_WR);
    }
    for (size_t i = 0; i < connections; ++i) {
        check_replies(pieces[i], read_to_end(fds[i]));
        close(fds[i]);
    }

    int fd = connect_to(path);
    send_all(fd, "gpio_setup\npin_mode 4 0\npull 4 2\npin_read 4\n");
    shutdown(fd, SHUT_WR);
    FUZZ_CHECK(read_to_end(fd) == "0\n0\n0\n1\n");
    close(fd);
    server.stop();
    return 0;
}
