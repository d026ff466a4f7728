/*
 * Plays the GPIO chip and its four contact switches. pin_mode() and pull() only record the state
 * of a pin; read() combines that state with the switch wired there, if there is one, and closed()
 * decides from the world file's mode whether that switch is pressed. Misuse is traced as an error,
 * yet a read of an existing pin still returns a level, as real hardware would.
 */
#include "sim/switches.h"

#include <optional>
#include <string>

namespace sim {

namespace {

constexpr std::array<Switch, 4> wired = {Switch::front, Switch::left, Switch::right, Switch::back};

std::optional<Switch> switch_on(int pin) {
    for (Switch which : wired) {
        if (Switches::pin_of(which) == pin) {
            return which;
        }
    }
    return std::nullopt;
}

const SwitchConfig &config_of(const WorldConfig &config, Switch which) {
    switch (which) {
    case Switch::front:
        return config.front;
    case Switch::left:
        return config.left_switch;
    case Switch::right:
        return config.right_switch;
    case Switch::back:
        break;
    }
    return config.back;
}

// Seeded from the world file, so the same sequence of floating reads gives the same values in
// every run.
std::mt19937 seeded(unsigned seed) {
    std::seed_seq sequence{seed, 3u};
    return std::mt19937(sequence);
}

} // namespace

Switches::Switches(World &world, Trace &trace)
    : world_(world), trace_(trace), random_(seeded(world.config().seed)) {}

int Switches::pin_of(Switch which) {
    switch (which) {
    case Switch::front:
        return 4;
    case Switch::left:
        return 7;
    case Switch::right:
        return 8;
    case Switch::back:
        break;
    }
    return 5;
}

// Also clears the bounce state, so the next read of a touching, bouncing switch gives closed. The
// random generator is not reseeded and carries on where it was.
void Switches::reset() {
    pins_.fill(Pin{});
    bounced_.fill(false);
}

bool Switches::valid(int pin, const char *op) {
    if (pin >= 0 && pin < pin_count) {
        return true;
    }
    trace_.error("switches", std::string(op) + " of pin " + std::to_string(pin) +
                                 ", which the chip does not have");
    return false;
}

int Switches::pin_mode(int pin, int mode) {
    trace_.event("gpio", {{"op", "mode"}, {"pin", pin}, {"value", mode}});
    if (!valid(pin, "mode")) {
        return -1;
    }
    // Any mode is stored as given; read() treats everything but mode_input as floating.
    pins_[pin].mode = mode;
    return 0;
}

int Switches::pull(int pin, int pud) {
    trace_.event("gpio", {{"op", "pull"}, {"pin", pin}, {"value", pud}});
    if (!valid(pin, "pull")) {
        return -1;
    }
    // A refused value leaves the pin's earlier pull in force.
    if (pud != pull_off && pud != pull_down && pud != pull_up) {
        trace_.error("switches", "pull " + std::to_string(pud) + " on pin " + std::to_string(pin) +
                                     " is none of off (0), down (1) and up (2)");
        return -1;
    }
    pins_[pin].pull = pud;
    return 0;
}

bool Switches::closed(Switch which) {
    const SwitchConfig &config = config_of(world_.config(), which);
    if (config.mode == "closed") {
        return true;
    }
    if (config.mode == "contact") {
        return world_.touching(which);
    }
    if (config.mode == "bounce") {
        // The array has four entries, so the numeric values of Switch must lie in 0 to 3. While
        // the switch touches, successive calls return closed, open, closed and so on; letting go
        // starts the pattern afresh.
        bool &bounced = bounced_[static_cast<size_t>(which)];
        if (!world_.touching(which)) {
            bounced = false;
            return false;
        }
        bounced = !bounced;
        return bounced;
    }
    if (config.mode == "schedule") {
        // Times count from the start of the trace. With close_at_s 5 and open_at_s 8 the switch is
        // closed from 5 up to but not including 8; without open_at_s it stays closed.
        double t = trace_.now();
        return t >= config.close_at_s && (!config.open_at_s || t < *config.open_at_s);
    }
    // Any other mode leaves the switch open for good.
    return false;
}

int Switches::read(int pin) {
    if (!valid(pin, "read")) {
        trace_.event("gpio", {{"op", "read"}, {"pin", pin}, {"value", -1}});
        return -1;
    }
    const Pin &state = pins_[pin];
    std::optional<Switch> which = switch_on(pin);
    std::string error;
    int value = 0;
    // This chain only picks the error text; the level is decided separately below. A pull-down is
    // an error only on a pin that has a switch.
    if (state.mode != mode_input) {
        error =
            "read of pin " + std::to_string(pin) + ", which was never set as an input: it floats";
    } else if (state.pull == pull_off) {
        error = "read of pin " + std::to_string(pin) + " without its pull-up: it floats";
    } else if (state.pull == pull_down && which) {
        error = "read of pin " + std::to_string(pin) +
                " with its pull-down on: the switch can never read open";
    }
    // A floating pin never asks closed(), so such a read does not advance a bouncing switch.
    // Otherwise closed() is called just once per read, because each call flips the bounce.
    if (state.mode != mode_input || state.pull == pull_off) {
        value = std::uniform_int_distribution<int>(0, 1)(random_);
    } else if (which && closed(*which)) {
        value = 0;
    } else {
        // An open switch or an unwired pin follows its pull: 1 with the pull-up, 0 with the
        // pull-down.
        value = state.pull == pull_up ? 1 : 0;
    }
    trace_.event("gpio", {{"op", "read"}, {"pin", pin}, {"value", value}});
    if (!error.empty()) {
        trace_.error("switches", error);
    }
    return value;
}

} // namespace sim
