/*
 * Collects the events of all simulated devices in memory, stamped with seconds on a steady clock.
 * One mutex guards the list, and readers get copies, so they can work on them while other threads
 * go on recording.
 */
#include "sim/trace.h"

#include <fstream>

namespace sim {

Trace::Trace() : start_(Clock::now()) {}

double Trace::now() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Trace::event(const std::string &ev, nlohmann::json fields) {
    nlohmann::json record = {{"t", now()}, {"ev", ev}};
    // update() overwrites equal keys, so a field called "t" or "ev" would replace the stamp or the
    // name.
    record.update(fields);
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(record));
}

void Trace::error(const std::string &device, const std::string &what) {
    event("error", {{"device", device}, {"what", what}});
}

std::vector<nlohmann::json> Trace::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<nlohmann::json> Trace::events(const std::string &ev) const {
    std::vector<nlohmann::json> matching;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &record : events_) {
        if (record["ev"] == ev) {
            matching.push_back(record);
        }
    }
    return matching;
}

bool Trace::write(const std::string &path) const {
    std::ofstream out(path);
    // Iterates over a copy, so the lock is not held during file output. A path that cannot be
    // opened leaves the stream failed, which gives false.
    for (const auto &record : events()) {
        out << record.dump() << '\n';
    }
    return static_cast<bool>(out);
}

} // namespace sim
