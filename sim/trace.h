#ifndef SIM_TRACE_H
#define SIM_TRACE_H

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sim {

// Everything the simulated devices see, in order, one JSON object per event:
// {"t": seconds since start, "ev": name, ...fields}. Thread-safe.
class Trace {
  public:
    using Clock = std::chrono::steady_clock;

    Trace();

    // Seconds since the trace began.
    double now() const;

    // Records ev with its fields; "t" and "ev" are added.
    void event(const std::string &ev, nlohmann::json fields = nlohmann::json::object());

    // An error of a strict device (a request the real device would reject).
    void error(const std::string &device, const std::string &what);

    std::vector<nlohmann::json> events() const;
    std::vector<nlohmann::json> events(const std::string &ev) const;

    // One JSON object per line.
    bool write(const std::string &path) const;

  private:
    Clock::time_point start_;
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> events_;
};

} // namespace sim

#endif
