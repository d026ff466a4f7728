#ifndef TESTS_SENSORS_DEVICE_SIM_H
#define TESTS_SENSORS_DEVICE_SIM_H

#include "sim/device_server.h"
#include "sim/trace.h"
#include "sim/world.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace test {

// A world whose rangers read exactly the beam: square to the wall at 80 cm,
// no noise, every switch open.
sim::WorldConfig quiet_world();

// The rangers and switches of a simulated robot, served on a socket in a
// private directory from the moment of construction until destruction.
class DeviceSim {
  public:
    explicit DeviceSim(const sim::WorldConfig &config = quiet_world());
    ~DeviceSim();
    DeviceSim(const DeviceSim &) = delete;
    DeviceSim &operator=(const DeviceSim &) = delete;

    const std::string &socket() const { return server_.path(); }
    std::map<std::string, std::string> env() const { return {{"ROBOT_SIM", socket()}}; }
    sim::Trace &trace() { return trace_; }
    sim::World &world() { return world_; }
    // A path in the private directory where nothing listens.
    std::string dead_socket() const { return dir_.file("nobody.sock"); }

    // Stops serving now, as a simulator that went away.
    void stop() { server_.stop(); }

    // Waits until some event satisfies `match`, at most `limit`.
    bool wait_for(const std::function<bool(const nlohmann::json &)> &match,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));

  private:
    TempDir dir_;
    sim::Trace trace_;
    sim::World world_;
    sim::DeviceServer server_;
};

// The events of one kind, each with its position in the whole trace as "i".
std::vector<nlohmann::json> indexed(const std::vector<nlohmann::json> &events,
                                    const std::string &ev);

} // namespace test

#endif
