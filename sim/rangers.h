#ifndef SIM_RANGERS_H
#define SIM_RANGERS_H

#include "sim/trace.h"
#include "sim/world.h"

#include <chrono>
#include <optional>
#include <random>

namespace sim {

// The two ultrasonic rangers on the I2C bus, 13 cm apart and facing the way
// the robot faces. Each answers a small register file:
//   register 0, read:  the software revision, 6
//   register 0, write: 0x51 starts one ranging in centimetres
//   registers 2 and 3: high and low byte of the last result
// A ranging's result is decided when it starts and can be read once
// ranging_time has passed. Until then the ranger answers nothing on the bus:
// every read and write fails (-1), as a device that does not acknowledge.
// Every access is traced as "i2c", every ranging as "ranging"; what the real
// device would reject is traced as an error. Not thread-safe: the device
// server calls it from its one thread.
class Rangers {
  public:
    static constexpr int left_address = 0x75;
    static constexpr int right_address = 0x76;
    static constexpr int revision = 6;
    static constexpr int wrong_revision = 5;
    static constexpr int range_command = 0x51;

    // ranging_time defaults to the world's rangers.ranging_ms.
    Rangers(World &world, Trace &trace,
            std::optional<std::chrono::milliseconds> ranging_time = std::nullopt);

    // A register read at a 7-bit address: 0..255, or -1 when nothing answers
    // there (no device, an absent or dead ranger, a ranger still ranging).
    int read(int address, int reg);

    // A register write: 0, or -1 when nothing answers there or the ranger
    // refuses the command.
    int write(int address, int reg, int value);

  private:
    struct Ranger {
        Side side;
        const RangerConfig &config;
        const char *device;
        std::mt19937 random;
        int rangings = 0;  // started so far
        bool dead = false; // past dead_after
        bool started = false;
        double ready_t = 0;
        int high = 0;
        int low = 0;
    };

    Ranger *at(int address);
    bool answers(Ranger &ranger);
    void start_ranging(Ranger &ranger);
    // Both give the raw result and say what the ranger saw.
    int measure(Ranger &ranger, std::optional<double> *distance, std::optional<double> *incidence);
    int scripted_raw(Ranger &ranger, std::optional<double> *distance);

    World &world_;
    Trace &trace_;
    double ranging_s_;
    Ranger left_, right_;
};

} // namespace sim

#endif
