#ifndef SIM_WORLD_H
#define SIM_WORLD_H

#include "sim/trace.h"
#include "sim/world_config.h"

#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace sim {

// Geometry of the simulated robot. The wall is the line y = 0; the robot
// stands at y > 0. The pose point is the middle of the ranger line; the
// bumper and the camera sit 18 cm ahead of it.
namespace robot_shape {
constexpr double ranger_spacing_cm = 13;
constexpr double camera_ahead_cm = 18;
constexpr double half_width_cm = 10;
constexpr double length_cm = 30; // bumper to back
} // namespace robot_shape

// x along the wall, y the distance of the ranger line's middle from the wall,
// heading in degrees: 0 faces the wall square on, positive turns the robot
// to its left (counter-clockwise seen from above), so that the left ranger
// then reads more than the right one.
struct Pose {
    double x_cm = 0;
    double y_cm = 0;
    double heading_deg = 0;
};

struct Vec {
    double x = 0;
    double y = 0;
};

enum class Motion { none, straight, rotate };
enum class Side { left, right };
enum class Switch { front, left, right, back };

// One digit printed on the wall: its left edge along the wall, in cm.
struct PrintedDigit {
    char digit;
    double left_cm;
};

// The wall's digits, centred on x = 0, spacing_cm apart edge to edge; blanks
// in the digit string only separate digits.
std::vector<PrintedDigit> wall_digits(const WorldConfig &config);

// How far a run has come, in its own commanded units, over time: from the
// speed it starts with up to its top speed at a fixed acceleration, on at
// that speed, then down to standstill where its amount is covered.
class Ramp {
  public:
    Ramp() = default;
    // distance >= 0; speed > 0; ramp_s is the time from standstill to speed
    // (0: at once); start_speed is the speed already reached.
    Ramp(double distance, double speed, double ramp_s, double start_speed);

    double duration() const { return up_s_ + cruise_s_ + down_s_; }
    double covered(double t) const;
    double speed(double t) const;

  private:
    double distance_ = 0;
    double start_speed_ = 0;
    double top_speed_ = 0;
    double up_accel_ = 0;
    double down_accel_ = 0;
    double up_s_ = 0;
    double cruise_s_ = 0;
    double down_s_ = 0;
};

// The robot in front of its wall. Motions run over real time: a straight run
// of A cm from standstill lasts A / rate seconds plus one ramp_s, and covers
// A times its scale error and slip. Thread-safe; every query first brings
// the pose up to now.
class World {
  public:
    World(const WorldConfig &config, Trace &trace);

    const WorldConfig &config() const { return config_; }

    // A motion replaces the one in progress. Speed value 20 (straight) or 10
    // (rotate) runs at the world's rate; others scale it; 0 ends at once.
    void straight(int speed, int amount_cm);
    void rotate(int speed, int amount_deg);
    void stop();

    Motion motion();
    Pose pose();
    // Where the motion in progress ends if nothing stops it first; none
    // while the robot stands.
    std::optional<Pose> run_end_pose();

    // What the ranger hears before noise and dropouts, by the world's beam
    // model: the distance of the first echo off the wall, or nothing.
    // incidence_deg gets the angle between its axis and the wall's normal.
    std::optional<double> echo_cm(Side side, double *incidence_deg = nullptr);

    // True while that corner or edge of the robot touches the wall.
    bool touching(Switch which);

    // Counts pose changes; a reader can tell that it must redraw.
    unsigned long pose_version();

    // Brings the pose up to now and traces it while it moves.
    void tick();

    static Vec forward(double heading_deg);
    static Vec left_of(double heading_deg);
    static Vec ranger_position(const Pose &pose, Side side);

  private:
    struct Run {
        Motion kind = Motion::none;
        double start_t = 0;
        double duration_s = 0;
        double amount = 0; // cm or degrees, signed, as commanded
        double travel = 0; // what the wheels make of it
        Ramp ramp;
        Pose start;
    };

    void advance_locked(double t);
    void begin_locked(Motion kind, int speed, int amount, double rate);
    Pose pose_at_locked(const Run &run, double t) const;
    // fraction: how much of the run's travel is covered, 0 to 1.
    Pose pose_after_locked(const Run &run, double fraction) const;
    double wall_gap_locked(const Pose &pose) const;
    void trace_pose_locked(double t);

    WorldConfig config_;
    Trace &trace_;
    std::mutex mutex_;
    Pose pose_;
    Run run_;
    unsigned long version_ = 0;
    double last_traced_t_ = -1;
    std::mt19937 slip_random_;
};

} // namespace sim

#endif
