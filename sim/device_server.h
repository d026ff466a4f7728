#ifndef SIM_DEVICE_SERVER_H
#define SIM_DEVICE_SERVER_H

#include "sim/rangers.h"
#include "sim/switches.h"
#include "sim/trace.h"
#include "sim/world.h"

#include <string>
#include <thread>
#include <vector>

namespace sim {

// The rangers and the switches on a Unix stream socket, one text line per
// request and one per reply (docs/simulator-protocol.md). One thread serves
// every connection: one for GPIO, one per I2C descriptor. Opened and closed
// connections are traced ("gpio_open", "i2c_open", "gpio_close", "i2c_close",
// each with the connection's number "conn"); a request the protocol does not
// know is answered -1 and traced as an error.
class DeviceServer {
  public:
    DeviceServer(World &world, Trace &trace);
    ~DeviceServer();
    DeviceServer(const DeviceServer &) = delete;
    DeviceServer &operator=(const DeviceServer &) = delete;

    // Binds and listens at socket_path, then serves in its thread; clients
    // may connect as soon as it returns. Throws std::runtime_error when the
    // socket cannot be made.
    void start(const std::string &socket_path);

    // Ends the thread, closes every connection and removes the socket file.
    // Idempotent.
    void stop();

    const std::string &path() const { return path_; }

  private:
    enum class Kind { unbound, gpio, i2c };
    struct Connection {
        int fd = -1;
        int id = 0;
        Kind kind = Kind::unbound;
        int address = -1;
        std::string pending; // bytes of a request line not yet complete
        bool closing = false;
    };

    void serve();
    void accept_one();
    void receive(Connection &connection);
    int answer(Connection &connection, const std::string &line);
    bool link_gone(const Connection &connection, const std::string &line) const;
    void hang_up(Connection &connection);

    const World &world_;
    Trace &trace_;
    Rangers rangers_;
    Switches switches_;
    std::string path_;
    int listen_fd_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::thread thread_;
    std::vector<Connection> connections_; // in the order they came
    int next_id_ = 1;
};

} // namespace sim

#endif
