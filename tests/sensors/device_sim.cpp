/*
 * Runs a simulated world and its device server inside the test, both writing to one trace that the
 * tests then search. The world and server take the trace by constructor argument, so it has to be
 * built before them.
 */
#include "tests/sensors/device_sim.h"

#include <thread>

namespace test {

sim::WorldConfig quiet_world() {
    sim::WorldConfig config;
    config.distance_cm = 80;
    config.heading_deg = 0;
    config.left.noise_cm = 0;
    config.right.noise_cm = 0;
    config.front.mode = "open";
    return config;
}

DeviceSim::DeviceSim(const sim::WorldConfig &config)
    : world_(config, trace_), server_(world_, trace_) {
    server_.start(dir_.file("devices.sock"));
}

DeviceSim::~DeviceSim() {
    server_.stop();
}

bool DeviceSim::wait_for(const std::function<bool(const nlohmann::json &)> &match,
                         std::chrono::milliseconds limit) {
    // The trace is scanned before the clock is checked, so an event already there is found even
    // with a limit of zero.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto &event : trace_.events()) {
            if (match(event)) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<nlohmann::json> indexed(const std::vector<nlohmann::json> &events,
                                    const std::string &ev) {
    std::vector<nlohmann::json> matching;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i]["ev"] == ev) {
            // A copy gets the position, so the caller's events stay as they were.
            nlohmann::json event = events[i];
            event["i"] = i;
            matching.push_back(event);
        }
    }
    return matching;
}

} // namespace test
