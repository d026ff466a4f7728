/*
 * Plays two ultrasonic rangers as seen through their bus registers. Writing the range command to
 * register 0 works out the result at once and stores it as two bytes, but reads go unanswered
 * until the ranging time has passed on the trace's clock. Results come from the world's geometry
 * with noise and dropouts, or from a script if the configuration has one. Accesses are traced
 * whether or not a ranger answers, and misuse by the program is traced as an error as well.
 */
#include "sim/rangers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace sim {

namespace {

// The module reads raw + 16 and trusts raw 16..600 only.
constexpr int reading_offset = 16;
constexpr int raw_low = 16;
constexpr int raw_high = 600;
// The most that the two result registers can hold together.
constexpr int raw_max = 0xFFFF;

// Gives each ranger its own random sequence from the one configured seed: runs repeat, and ranging
// with one side does not disturb the other.
std::mt19937 seeded(unsigned seed, unsigned stream) {
    std::seed_seq sequence{seed, stream};
    return std::mt19937(sequence);
}

std::string hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}

nlohmann::json optional_number(const std::optional<double> &value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Short distances stop at 0 instead of going negative: 10 cm gives 10 - 16 = -6, so raw 0, the
// same as no echo.
int raw_of_centimetres(long centimetres) {
    return static_cast<int>(std::clamp(centimetres - reading_offset, 0L, long{raw_max}));
}

} // namespace

// A given ranging time overrides the configured one. It is kept in seconds to be added to trace
// times; with 0 ms the result can be read at once.
Rangers::Rangers(World &world, Trace &trace, std::optional<std::chrono::milliseconds> ranging_time)
    : world_(world), trace_(trace),
      ranging_s_(
          ranging_time.value_or(std::chrono::milliseconds(world.config().ranging_ms)).count() /
          1000.0),
      left_{Side::left, world.config().left, "ranger_left", seeded(world.config().seed, 1)},
      right_{Side::right, world.config().right, "ranger_right", seeded(world.config().seed, 2)} {}

Rangers::Ranger *Rangers::at(int address) {
    if (address == left_address) {
        return &left_;
    }
    if (address == right_address) {
        return &right_;
    }
    return nullptr;
}

bool Rangers::answers(Ranger &ranger) {
    return ranger.config.fault != "absent" && !ranger.dead;
}

// Returns -1 when nothing answers. Wrong but answered reads return 0 and leave an error in the
// trace.
int Rangers::read(int address, int reg) {
    Ranger *ranger = at(address);
    int value = -1;
    std::string error;
    if (ranger != nullptr && answers(*ranger)) {
        if (ranger->started && trace_.now() < ranger->ready_t) {
            // Polling the revision is how a careful reader waits: no error.
            if (reg != 0) {
                error = "read of register " + std::to_string(reg) + " while ranging: no answer";
            }
        } else if (reg == 0) {
            value = ranger->config.fault == "wrong_probe" ? wrong_revision : revision;
        } else if (reg == 2 || reg == 3) {
            if (!ranger->started) {
                error = "read of register " + std::to_string(reg) + " before any ranging";
                value = 0;
            } else {
                value = reg == 2 ? ranger->high : ranger->low;
            }
        } else {
            error = "read of register " + std::to_string(reg) + ", which the ranger does not have";
            value = 0;
        }
    }
    trace_.event("i2c", {{"addr", address}, {"op", "read"}, {"reg", reg}, {"value", value}});
    // An error is only ever set for a ranger that was found, so the pointer is not null here.
    if (!error.empty()) {
        trace_.error(ranger->device, error);
    }
    return value;
}

// Returns 0 when the ranger takes the bytes, even if register or command is wrong, and -1 when it
// does not answer.
int Rangers::write(int address, int reg, int value) {
    Ranger *ranger = at(address);
    int result = -1;
    std::string error;
    if (ranger != nullptr && answers(*ranger)) {
        result = 0;
        if (ranger->started && trace_.now() < ranger->ready_t) {
            // A ranging ranger is deaf to the bus.
            error = "write while ranging";
            result = -1;
        } else if (reg != 0) {
            error = "write to register " + std::to_string(reg) + ", which takes no writes";
        } else if (value != range_command) {
            // With dead_after = 3, three rangings succeed; the fourth command gets -1 and the
            // ranger stays silent from then on.
            error = "unknown command " + hex(value);
        } else if (ranger->config.dead_after && ranger->rangings >= *ranger->config.dead_after) {
            ranger->dead = true;
            result = -1;
        } else {
            start_ranging(*ranger);
        }
    }
    trace_.event("i2c", {{"addr", address}, {"op", "write"}, {"reg", reg}, {"value", value}});
    if (!error.empty()) {
        trace_.error(ranger->device, error);
    }
    return result;
}

// The count goes up first because scripted_raw uses it to find its entry.
void Rangers::start_ranging(Ranger &ranger) {
    ++ranger.rangings;
    std::optional<double> distance;
    std::optional<double> incidence;
    int raw = world_.config().ranger_script.empty() ? measure(ranger, &distance, &incidence)
                                                    : scripted_raw(ranger, &distance);
    // Raw 284 splits into 1 and 28, as 1 * 256 + 28 = 284, and is traced as reading 300. Raw 601
    // is out of range and traced as -1.
    ranger.high = raw >> 8;
    ranger.low = raw & 0xFF;
    ranger.started = true;
    ranger.ready_t = trace_.now() + ranging_s_;
    int reading = raw >= raw_low && raw <= raw_high ? raw + reading_offset : -1;
    trace_.event("ranging", {{"side", ranger.side == Side::left ? "left" : "right"},
                             {"distance_cm", optional_number(distance)},
                             {"incidence_deg", optional_number(incidence)},
                             {"raw", raw},
                             {"reading", reading}});
}

int Rangers::measure(Ranger &ranger, std::optional<double> *distance,
                     std::optional<double> *incidence) {
    double angle = 0;
    std::optional<double> echo = world_.echo_cm(ranger.side, &angle);
    // Both draws are made on every ranging, so that one ranging's outcome
    // never shifts the random sequence of the next.
    double noise =
        std::normal_distribution<double>(0.0, 1.0)(ranger.random) * ranger.config.noise_cm;
    // The chance lies in [0, 1), so a dropout of 0 never drops an echo and 1 always does. The true
    // distance is traced even for a dropped one.
    double chance = std::uniform_real_distribution<double>(0.0, 1.0)(ranger.random);
    *distance = echo;
    *incidence = angle;
    if (!echo || chance < ranger.config.dropout) {
        return 0;
    }
    return raw_of_centimetres(std::lround(*echo + noise));
}

// Needs a script with at least one entry. Once it is used up the last entry repeats: with two
// entries, the third ranging takes index min(2, 1) = 1. A negative value stands for no echo.
int Rangers::scripted_raw(Ranger &ranger, std::optional<double> *distance) {
    const auto &script = world_.config().ranger_script;
    size_t index = std::min(static_cast<size_t>(ranger.rangings - 1), script.size() - 1);
    int value = ranger.side == Side::left ? script[index].first : script[index].second;
    if (value < 0) {
        return 0;
    }
    *distance = value;
    return raw_of_centimetres(value);
}

} // namespace sim
