#ifndef SIM_WORLD_CONFIG_H
#define SIM_WORLD_CONFIG_H

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A world file that cannot be used; what() names the field.
class WorldError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct RangerConfig {
    double noise_cm = 0.5;         // standard deviation of the reading
    double dropout = 0.0;          // chance that a ranging gets no echo
    std::string fault = "none";    // "none", "absent", "wrong_probe"
    std::optional<int> dead_after; // rangings it answers before it dies
};

// How a switch behaves: "open", "closed", "contact" (closes while its corner
// of the robot touches the wall), "bounce" (contact that chatters), or a
// schedule: closed from close_at_s until open_at_s (seconds since start).
struct SwitchConfig {
    std::string mode = "open";
    double close_at_s = 0;
    std::optional<double> open_at_s;
};

struct WorldConfig {
    // Start pose: ranger line distance from the wall, heading off square
    // (positive: the left ranger reads more), sideways offset along the wall.
    double distance_cm = 80;
    double heading_deg = 15;
    double lateral_cm = -8; // so that the approach at 15 degrees ends in front of the digits

    double straight_cm_per_s = 40; // at speed value 20
    double rotate_deg_per_s = 90;  // at speed value 10
    // The wheels' errors. A run covers its amount times (1 + scale error +
    // slip), slip drawn per run with this standard deviation; an amount
    // within the dead band turns the motors for the run's time without
    // moving the robot; ramp_s is the time from standstill to full speed
    // and from full speed to standstill.
    double straight_scale_error = 0.02;
    double rotate_scale_error = -0.04;
    double slip = 0.01;
    double dead_band_cm = 1;
    double dead_band_deg = 1;
    double ramp_s = 0.15;

    std::string digits = "7 3";
    double digit_width_cm = 12;
    double digit_height_cm = 21.3;
    double spacing_cm = 4;
    // "block": glyphs drawn for the reader's probes; or one of OpenCV's
    // Hershey faces ("hershey_simplex", ...), ordinary type, drawn with
    // strokes stroke_cm thick and scaled to the digit height.
    std::string wall_font = "block";
    double stroke_cm = 2.5;

    RangerConfig left, right;
    // "cone": the first echo of a wide beam, the perpendicular distance to
    // the wall while its normal lies within half_angle_deg of the ranger's
    // axis, and no echo beyond. "ray": the distance along the axis, up to
    // max_incidence_deg off the normal.
    std::string ranger_beam = "cone";
    double half_angle_deg = 27;
    double max_incidence_deg = 30;
    double max_range_cm = 600;
    // How long a ranging lasts; the ranger answers nothing on the bus meanwhile.
    int ranging_ms = 40;
    // When not empty, rangings read these (left, right) pairs in turn instead
    // of the geometry, the last pair repeating; -1 is a ranging without echo.
    std::vector<std::pair<int, int>> ranger_script;

    SwitchConfig front{"contact", 0, std::nullopt}, left_switch, right_switch, back;

    // Seconds since start after which the GPIO link ("switches":
    // {"link_closes_after_s"}) or the rangers' bus ("rangers":
    // {"bus_closes_after_s"}) is gone: each of its connections is hung up at
    // its next request, and a new one is refused, as when the device node
    // vanishes.
    std::optional<double> gpio_closes_after_s;
    std::optional<double> i2c_closes_after_s;

    // "none", "absent", "silent", "late_reply", "never_stops", "stray_bytes"
    std::string board_fault = "none";
    std::optional<double> port_closes_after_s;
    int battery = 745; // hundredths of a volt
    // A board of this kind resets whenever its port is opened: it stops the
    // motors, ignores every byte for this long (0: no reset), then sends
    // boot_bytes, as its boot code prints them.
    int reset_on_open_ms = 1500;
    std::vector<int> boot_bytes;
    // When set, each motion is reported as running for exactly this many
    // run-state queries, then as stopped, whatever the world does.
    std::optional<int> busy_polls;
    // Run-state queries (counted from 0 since start) left unanswered.
    std::vector<int> drop_replies;

    bool camera_present = true;
    double camera_noise = 4;
    double camera_blur = 1;
    bool camera_clutter = false;

    unsigned seed = 1;

    // The world as JSON, in the world file's form.
    nlohmann::json to_json() const;
};

// The faces wall.font may name, "block" first.
const std::vector<std::string> &wall_fonts();

// The same world on wheels that cover exactly what they are told, at once.
WorldConfig ideal_wheels(WorldConfig config);

// The same world with a board that does not reset when its port is opened.
WorldConfig board_without_reset(WorldConfig config);

// Reads a world object; fields left out keep their defaults. Throws
// WorldError naming the first bad field.
WorldConfig parse_world(const nlohmann::json &document);

// Reads and parses a world file. Throws WorldError.
WorldConfig load_world(const std::string &path);

} // namespace sim

#endif
