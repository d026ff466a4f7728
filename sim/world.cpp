/*
 * Models a robot driving in front of a wall on the line y = 0. The pose is not integrated step by
 * step: a run stores its start pose, its travel and a Ramp, and advance_locked() computes the pose
 * for the current time from these. Public calls that depend on the pose advance the world first,
 * so answers do not depend on how often tick() runs. Functions ending in _locked expect mutex_ to
 * be held; the mutex is not recursive, so they must not call the public ones.
 */
#include "sim/world.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double pi = 3.141592653589793;
// Slack for rounding: a bumper this close to the wall counts as touching it.
constexpr double touch_cm = 0.05;
constexpr double pose_trace_interval_s = 0.05;
// The speed values at which the configured straight_cm_per_s and rotate_deg_per_s apply; other
// values scale in proportion.
constexpr int nominal_straight_speed = 20;
constexpr int nominal_rotate_speed = 10;

double radians(double degrees) {
    return degrees * pi / 180.0;
}

const char *motion_name(Motion kind) {
    switch (kind) {
    case Motion::straight:
        return "straight";
    case Motion::rotate:
        return "rotate";
    case Motion::none:
        break;
    }
    return "none";
}

} // namespace

// Plans a run as speeding up, cruising and braking to a stop. For 20 cm at 20 cm/s with a ramp of
// 0.5 s from standstill, the acceleration is 40 cm/s², speeding up and braking take 5 cm and 0.5 s
// each, and the 10 cm between them take 0.5 s. speed must be above 0 when distance is.
Ramp::Ramp(double distance, double speed, double ramp_s, double start_speed)
    : distance_(distance), start_speed_(std::min(start_speed, speed)), top_speed_(speed) {
    if (distance_ <= 0) {
        start_speed_ = top_speed_ = 0;
        return;
    }
    if (ramp_s <= 0) {
        start_speed_ = speed;
        cruise_s_ = distance_ / speed;
        return;
    }
    double accel = speed / ramp_s;
    double v0 = start_speed_;
    // Distances from v² = v0² + 2·a·d: up runs from the start speed to full speed, down from full
    // speed to rest.
    double up = (speed * speed - v0 * v0) / (2 * accel);
    double down = speed * speed / (2 * accel);
    up_accel_ = down_accel_ = accel;
    if (up + down <= distance_) {
        up_s_ = (speed - v0) / accel;
        cruise_s_ = (distance_ - up - down) / speed;
        down_s_ = speed / accel;
        return;
    }
    // Too short to reach full speed: up to a peak, then straight down.
    double peak = std::sqrt((2 * accel * distance_ + v0 * v0) / 2);
    // Speeding up and braking share the distance: 2.5 cm at 40 cm/s² from rest peaks at 10 cm/s
    // after 0.25 s.
    if (peak >= v0) {
        top_speed_ = peak;
        up_s_ = (peak - v0) / accel;
        down_s_ = peak / accel;
        return;
    }
    // Already too fast to stop at the usual rate: brake harder.
    top_speed_ = v0;
    // Starting at 20 cm/s with 2 cm to go, the usual 40 cm/s² would need 5 cm. Constant braking
    // averages half the start speed, so it takes 0.2 s at 100 cm/s².
    down_s_ = 2 * distance_ / v0;
    down_accel_ = v0 / down_s_;
}

double Ramp::covered(double t) const {
    // Returns the distance itself, so rounding in the phases cannot leave a finished run slightly
    // short.
    if (t >= duration()) {
        return distance_;
    }
    t = std::max(t, 0.0);
    if (t < up_s_) {
        return start_speed_ * t + up_accel_ * t * t / 2;
    }
    // The speeding-up phase is covered at the mean of its first and last speed.
    double after_up = (start_speed_ + top_speed_) / 2 * up_s_;
    if (t < up_s_ + cruise_s_) {
        return after_up + top_speed_ * (t - up_s_);
    }
    double down = t - up_s_ - cruise_s_;
    return after_up + top_speed_ * cruise_s_ + top_speed_ * down - down_accel_ * down * down / 2;
}

double Ramp::speed(double t) const {
    if (t < 0 || t >= duration()) {
        return 0;
    }
    if (t < up_s_) {
        return start_speed_ + up_accel_ * t;
    }
    if (t < up_s_ + cruise_s_) {
        return top_speed_;
    }
    return top_speed_ - down_accel_ * (t - up_s_ - cruise_s_);
}

std::vector<PrintedDigit> wall_digits(const WorldConfig &config) {
    std::vector<PrintedDigit> digits;
    for (char c : config.digits) {
        if (c != ' ') {
            digits.push_back({c, 0});
        }
    }
    double step = config.digit_width_cm + config.spacing_cm;
    // Centres the row on x = 0. Three digits 10 wide with 2 between them have a step of 12 and
    // start at -17, -5 and 7, so the last ends at 17. Blanks were dropped above and leave no gap.
    double left = -(digits.size() * step - config.spacing_cm) / 2;
    for (auto &printed : digits) {
        printed.left_cm = left;
        left += step;
    }
    return digits;
}

World::World(const WorldConfig &config, Trace &trace) : config_(config), trace_(trace) {
    std::seed_seq sequence{config.seed, 3u};
    slip_random_.seed(sequence);
    pose_.x_cm = config.lateral_cm;
    pose_.y_cm = config.distance_cm;
    pose_.heading_deg = config.heading_deg;
    std::lock_guard<std::mutex> lock(mutex_);
    // Puts the start pose into the trace before any motion, so a search by time has a pose to
    // find.
    trace_pose_locked(trace_.now());
}

Vec World::forward(double heading_deg) {
    // Heading 0 looks straight at the wall, along (0, -1), and a positive heading turns to the
    // robot's left, towards larger x.
    double h = radians(heading_deg);
    return {std::sin(h), -std::cos(h)};
}

Vec World::left_of(double heading_deg) {
    double h = radians(heading_deg);
    return {std::cos(h), std::sin(h)};
}

Vec World::ranger_position(const Pose &pose, Side side) {
    Vec left = left_of(pose.heading_deg);
    double offset = (side == Side::left ? 0.5 : -0.5) * robot_shape::ranger_spacing_cm;
    return {pose.x_cm + offset * left.x, pose.y_cm + offset * left.y};
}

void World::straight(int speed, int amount_cm) {
    // Handled before the lock is taken, because stop() locks the same mutex. Speed 0 with another
    // amount is not a stop but a run that goes nowhere.
    if (speed == 0 && amount_cm == 0) {
        stop();
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the size of the speed counts; the sign of the amount gives the direction.
    begin_locked(Motion::straight, speed, amount_cm,
                 config_.straight_cm_per_s * std::abs(speed) / nominal_straight_speed);
}

void World::rotate(int speed, int amount_deg) {
    std::lock_guard<std::mutex> lock(mutex_);
    begin_locked(Motion::rotate, speed, amount_deg,
                 config_.rotate_deg_per_s * std::abs(speed) / nominal_rotate_speed);
}

void World::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    double t = trace_.now();
    // Brings the pose up to now first. If the run was already over, this ends it as "done" and
    // nothing is left to stop.
    advance_locked(t);
    if (run_.kind != Motion::none) {
        trace_.event("motion_end", {{"kind", motion_name(run_.kind)}, {"reason", "stopped"}});
        run_.kind = Motion::none;
        trace_pose_locked(t);
    }
}

void World::begin_locked(Motion kind, int speed, int amount, double rate) {
    double t = trace_.now();
    advance_locked(t);
    // A run that follows one of its own kind and direction starts at the
    // speed the wheels already have.
    double start_speed = 0;
    // The advance above has cleared a finished run, so only one still under way hands on its
    // speed. A negative product means opposite directions, which start from rest.
    if (run_.kind == kind && run_.amount * amount > 0) {
        start_speed = run_.ramp.speed(t - run_.start_t);
    }
    if (run_.kind != Motion::none) {
        trace_.event("motion_end", {{"kind", motion_name(run_.kind)}, {"reason", "replaced"}});
    }
    // Drawn for every run, so that one run's outcome never shifts the next one's slip.
    double slip = std::normal_distribution<double>(0.0, 1.0)(slip_random_) * config_.slip;
    bool straight_run = kind == Motion::straight;
    double scale = straight_run ? config_.straight_scale_error : config_.rotate_scale_error;
    double dead_band = straight_run ? config_.dead_band_cm : config_.dead_band_deg;
    run_.kind = kind;
    run_.start_t = t;
    // Speed value 0 turns no wheel, whatever the amount.
    run_.amount = rate > 0 ? amount : 0;
    // An amount within the dead band takes its time but moves nothing. Beyond it the errors scale
    // the travel: 50 with a scale error of 0.02 and a slip of -0.01 really covers 50.5.
    run_.travel = std::abs(run_.amount) > dead_band ? run_.amount * (1 + scale + slip) : 0;
    run_.start = pose_;
    // Planned for the commanded amount, not the real travel, so slip changes where the robot ends
    // but not how long the run takes.
    run_.ramp = rate > 0 ? Ramp(std::abs(amount), rate, config_.ramp_s, start_speed) : Ramp();
    run_.duration_s = run_.ramp.duration();
    trace_.event("motion", {{"kind", motion_name(kind)},
                            {"speed", speed},
                            {"amount", amount},
                            {"travel", run_.travel},
                            {"duration_s", run_.duration_s}});
    // Ends a run of zero duration right here instead of leaving it for the next caller.
    advance_locked(t);
}

double World::wall_gap_locked(const Pose &pose) const {
    Vec ahead = forward(pose.heading_deg);
    Vec left = left_of(pose.heading_deg);
    double bumper_y = pose.y_cm + robot_shape::camera_ahead_cm * ahead.y;
    // The front corner nearer the wall decides. Turned 30 degrees, it is half of half_width_cm
    // closer than the middle of the bumper. The result is negative when that corner is past the
    // wall line.
    double spread = robot_shape::half_width_cm * std::abs(left.y);
    return bumper_y - spread;
}

Pose World::pose_at_locked(const Run &run, double t) const {
    // Its end is the whole run exactly, whenever it is looked at.
    if (run.amount == 0 || t >= run.start_t + run.duration_s) {
        return pose_after_locked(run, 1.0);
    }
    // The ramp gives the share of the commanded amount, which is then applied to the real travel.
    // An amount of 0 was dealt with above, so there is no division by zero.
    return pose_after_locked(
        run, std::clamp(run.ramp.covered(t - run.start_t) / std::abs(run.amount), 0.0, 1.0));
}

Pose World::pose_after_locked(const Run &run, double fraction) const {
    Pose pose = run.start;
    if (run.kind == Motion::rotate) {
        pose.heading_deg += run.travel * fraction;
    } else if (run.kind == Motion::straight) {
        Vec ahead = forward(pose.heading_deg);
        double travel = run.travel * fraction;
        // The bumper stops at the wall; the wheels spin on until the run's time is up.
        double closing = -ahead.y * travel;
        double gap = wall_gap_locked(run.start);
        if (closing > gap) {
            travel *= std::max(gap, 0.0) / closing;
        }
        pose.x_cm += ahead.x * travel;
        pose.y_cm += ahead.y * travel;
    }
    return pose;
}

// Moves the pose to time t and ends the run when its time is up. Calling it again for the same
// moment changes nothing more, so callers may do so freely.
void World::advance_locked(double t) {
    if (run_.kind == Motion::none) {
        return;
    }
    Pose next = pose_at_locked(run_, t);
    if (next.x_cm != pose_.x_cm || next.y_cm != pose_.y_cm ||
        next.heading_deg != pose_.heading_deg) {
        // Must be worked out before pose_ is overwritten: contact is traced on arriving at the
        // wall, not again while the bumper stays there.
        bool was_touching = wall_gap_locked(pose_) <= touch_cm;
        pose_ = next;
        ++version_;
        if (!was_touching && wall_gap_locked(pose_) <= touch_cm) {
            trace_.event("contact", {{"x", pose_.x_cm}, {"y", pose_.y_cm}});
        }
    }
    // The same limit as in pose_at_locked(), so the pose set above is already the exact end of the
    // run when it is closed.
    if (t >= run_.start_t + run_.duration_s) {
        trace_.event("motion_end", {{"kind", motion_name(run_.kind)}, {"reason", "done"}});
        run_.kind = Motion::none;
        trace_pose_locked(t);
    }
}

void World::trace_pose_locked(double t) {
    // Remembered for each traced pose, so tick() spaces its own from the latest one, whoever
    // traced it.
    last_traced_t_ = t;
    trace_.event("pose", {{"x", pose_.x_cm}, {"y", pose_.y_cm}, {"heading", pose_.heading_deg}});
}

Motion World::motion() {
    std::lock_guard<std::mutex> lock(mutex_);
    advance_locked(trace_.now());
    return run_.kind;
}

Pose World::pose() {
    std::lock_guard<std::mutex> lock(mutex_);
    advance_locked(trace_.now());
    return pose_;
}

std::optional<Pose> World::run_end_pose() {
    std::lock_guard<std::mutex> lock(mutex_);
    advance_locked(trace_.now());
    if (run_.kind == Motion::none) {
        return std::nullopt;
    }
    // Where the run will end if nothing replaces or stops it, with the wall already taken into
    // account.
    return pose_after_locked(run_, 1.0);
}

unsigned long World::pose_version() {
    std::lock_guard<std::mutex> lock(mutex_);
    advance_locked(trace_.now());
    return version_;
}

void World::tick() {
    std::lock_guard<std::mutex> lock(mutex_);
    double t = trace_.now();
    bool moving = run_.kind != Motion::none;
    advance_locked(t);
    // A run that ended in this call has had its last pose traced by advance_locked(), so only one
    // still going needs a pose here. Ticks 20 ms apart trace about every third time.
    if (moving && run_.kind != Motion::none && t - last_traced_t_ >= pose_trace_interval_s) {
        trace_pose_locked(t);
    }
}

std::optional<double> World::echo_cm(Side side, double *incidence_deg) {
    // pose() takes and releases the lock itself; the rest works on the copy.
    Pose now = pose();
    Vec origin = ranger_position(now, side);
    // Folds whole turns away: a heading of 350 becomes -10 and an incidence of 10. The caller gets
    // it even when there is no echo.
    double incidence = std::abs(std::remainder(now.heading_deg, 360.0));
    if (incidence_deg != nullptr) {
        *incidence_deg = incidence;
    }
    if (origin.y <= 0) {
        return std::nullopt;
    }
    std::optional<double> echo;
    if (config_.ranger_beam == "cone") {
        // A flat wall sends back the part of the cone that meets it square on.
        if (incidence <= config_.half_angle_deg) {
            // The echo is the perpendicular distance, the same at any heading within the half
            // angle.
            echo = origin.y;
        }
    } else if (incidence <= config_.max_incidence_deg && incidence < 90) {
        // A narrow beam measures along its slant: 30 cm from the wall at 60 degrees gives 60 cm.
        // Below 90 degrees the cosine stays positive.
        echo = origin.y / std::cos(radians(incidence));
    }
    if (echo && *echo > config_.max_range_cm) {
        return std::nullopt;
    }
    return echo;
}

bool World::touching(Switch which) {
    Pose now = pose();
    Vec ahead = forward(now.heading_deg);
    Vec left = left_of(now.heading_deg);
    double bumper_y = now.y_cm + robot_shape::camera_ahead_cm * ahead.y;
    // How much farther from the wall the left front corner is than the bumper's middle; the right
    // corner is closer by the same amount. Turning left therefore brings the right switch to the
    // wall first, while the front switch closes with either corner.
    double corner_y = robot_shape::half_width_cm * left.y;
    switch (which) {
    case Switch::front:
        return bumper_y - std::abs(corner_y) <= touch_cm;
    case Switch::left:
        return bumper_y + corner_y <= touch_cm;
    case Switch::right:
        return bumper_y - corner_y <= touch_cm;
    case Switch::back:
        break;
    }
    // The rear edge lies the rest of the robot's length behind the pose, so it can reach the wall
    // only when the robot faces away from it.
    double back_y = now.y_cm - (robot_shape::length_cm - robot_shape::camera_ahead_cm) * ahead.y;
    return back_y - std::abs(corner_y) <= touch_cm;
}

} // namespace sim
