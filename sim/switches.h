#ifndef SIM_SWITCHES_H
#define SIM_SWITCHES_H

#include "sim/trace.h"
#include "sim/world.h"

#include <array>
#include <random>

namespace sim {

// The GPIO pins (BCM 0..53) with the contact switches on 4 (front), 7 (left),
// 8 (right) and 5 (back), each wired to ground. A closed switch reads 0 and
// an open one 1, but only on an input with its pull-up on: an input without
// pull floats (random 0/1), and so does a pin never made an input; both are
// traced as errors. A switch pin with its pull-down on reads 0 whatever the
// switch does, also an error. Every access is traced as "gpio" {op, pin,
// value}. Not thread-safe: the device server calls it from its one thread.
class Switches {
  public:
    static constexpr int pin_count = 54;
    static constexpr int mode_input = 0;
    static constexpr int pull_off = 0;
    static constexpr int pull_down = 1;
    static constexpr int pull_up = 2;

    Switches(World &world, Trace &trace);

    // Every pin back to its power-on state: no mode, no pull. A new GPIO user
    // gets the pins as the kernel leaves them once the last user let go.
    void reset();

    // 0, or -1 (and an error) for a pin that does not exist or a pull value
    // other than off, down and up.
    int pin_mode(int pin, int mode);
    int pull(int pin, int pud);

    // 0 or 1, or -1 (and an error) for a pin that does not exist.
    int read(int pin);

    // The BCM pin a switch is wired to.
    static int pin_of(Switch which);

    // True while the switch is closed (a bouncing switch flips on each call).
    bool closed(Switch which);

  private:
    struct Pin {
        int mode = -1; // never set
        int pull = pull_off;
    };

    bool valid(int pin, const char *op);

    World &world_;
    Trace &trace_;
    std::mt19937 random_;
    std::array<Pin, pin_count> pins_;
    // Per switch: the next bounce read gives open.
    std::array<bool, 4> bounced_{};
};

} // namespace sim

#endif
