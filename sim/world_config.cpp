/*
 * Turns a JSON description of the simulated world into a checked WorldConfig, and writes one back
 * as JSON. load_world reads the file and hands the document to parse_world, which starts from the
 * struct's defaults and overwrites only the fields that are given. Reading goes through Section
 * objects that note each key asked for and, when destroyed, throw if their object holds a key
 * nobody asked for. So a new field has to be asked for while its Section is alive, even when its
 * value goes unused. to_json writes the form that parse_world reads, so field names must agree on
 * both sides.
 */
#include "sim/world_config.h"

#include <fstream>
#include <set>

namespace sim {

namespace {

using nlohmann::json;

// Walks one JSON object, reading known fields and refusing unknown ones, so
// a misspelt fault name is an error, not a silently healthy device.
class Section {
  public:
    // An empty path marks the top level. The object is checked here, so the other methods can look
    // up keys without testing the type again.
    Section(const json &object, std::string path) : object_(object), path_(std::move(path)) {
        if (!object_.is_object()) {
            fail(path_.empty() ? "the world must be a JSON object" : "must be an object");
        }
    }

    // The check for unknown fields sits in the destructor because only then have all the reads
    // been made. Destructors are noexcept by default, so without noexcept(false) this throw would
    // end the program.
    ~Section() noexcept(false) {
        // While another exception is unwinding, a second throw from here would call
        // std::terminate. Skipping the check also lets the first error reach the caller.
        if (std::uncaught_exceptions() == 0) {
            for (const auto &[key, value] : object_.items()) {
                if (!known_.count(key)) {
                    throw WorldError("world file: unknown field \"" + name(key) + "\"");
                }
            }
        }
    }

    // Asking is what makes a key known, whether or not it is present. A null value counts as
    // absent, so {"slip": null} keeps the default.
    bool has(const std::string &key) {
        known_.insert(key);
        return object_.contains(key) && !object_.at(key).is_null();
    }

    // Both bounds are inclusive. out is untouched when the field is absent, which is how defaults
    // survive, and it is written only after the check has passed.
    void number(const std::string &key, double &out, double low, double high) {
        if (!has(key)) {
            return;
        }
        const json &value = object_.at(key);
        if (!value.is_number() || value.get<double>() < low || value.get<double>() > high) {
            fail(key, "must be a number from " + format(low) + " to " + format(high));
        }
        out = value.get<double>();
    }

    void integer(const std::string &key, int &out, int low, int high) {
        if (!has(key)) {
            return;
        }
        const json &value = object_.at(key);
        // A number written as 20.0 is a float to the JSON library and is refused here, while 20 is
        // accepted. The range is tested on the long long, before the value is narrowed to int.
        if (!value.is_number_integer() || value.get<long long>() < low ||
            value.get<long long>() > high) {
            fail(key, "must be a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high));
        }
        out = value.get<int>();
    }

    void text(const std::string &key, std::string &out) {
        if (!has(key)) {
            return;
        }
        if (!object_.at(key).is_string()) {
            fail(key, "must be a string");
        }
        out = object_.at(key).get<std::string>();
    }

    void choice(const std::string &key, std::string &out, const std::set<std::string> &allowed) {
        text(key, out);
        // Tests out even when the field was absent, so the default already in it must be one of
        // the allowed words too.
        if (!allowed.count(out)) {
            std::string list;
            for (const auto &option : allowed) {
                list += (list.empty() ? "\"" : ", \"") + option + "\"";
            }
            fail(key, "must be one of " + list);
        }
    }

    void flag(const std::string &key, bool &out) {
        if (!has(key)) {
            return;
        }
        if (!object_.at(key).is_boolean()) {
            fail(key, "must be true or false");
        }
        out = object_.at(key).get<bool>();
    }

    // An absent section reads as an empty object, so its fields all keep their defaults and
    // callers need no special case. A null section is different from a null field: it is present,
    // and the constructor refuses it as not an object.
    Section child(const std::string &key) {
        known_.insert(key);
        // Static because the returned Section keeps a reference to it beyond this call.
        static const json empty = json::object();
        return Section(object_.contains(key) ? object_.at(key) : empty, name(key));
    }

    // Call has() first: at() throws the JSON library's own exception for a missing key, and raw()
    // does not mark the key as known.
    const json &raw(const std::string &key) const { return object_.at(key); }
    // Builds the dotted path used in messages: key "noise_cm" under path "rangers.left" gives
    // "rangers.left.noise_cm", and at the top level the key stands alone.
    std::string name(const std::string &key) const {
        return path_.empty() ? key : path_ + "." + key;
    }

    [[noreturn]] void fail(const std::string &key, const std::string &why) const {
        throw WorldError("world file: field \"" + name(key) + "\" " + why);
    }

  private:
    [[noreturn]] void fail(const std::string &why) const {
        throw WorldError("world file: " + (path_.empty() ? why : "field \"" + path_ + "\" " + why));
    }

    // Goes through the JSON writer for short output: 0.1 prints as 0.1, where std::to_string would
    // give 0.100000.
    static std::string format(double value) {
        json number = value;
        return number.dump();
    }

    // Held by reference, so the document must outlive the Section.
    const json &object_;
    std::string path_;
    std::set<std::string> known_;
};

// Takes the Section by value, so the check for unknown fields in this ranger runs when the
// parameter is destroyed, right after the call.
void read_ranger(Section section, RangerConfig &ranger) {
    section.number("noise_cm", ranger.noise_cm, 0, 100);
    section.number("dropout", ranger.dropout, 0, 1);
    section.choice("fault", ranger.fault, {"none", "absent", "wrong_probe"});
    if (section.has("dead_after")) {
        // Read into a plain int first, so that the optional is filled only when the field is
        // given. A given 0 is thus kept apart from no limit at all.
        int readings = 0;
        section.integer("dead_after", readings, 0, 1000000);
        ranger.dead_after = readings;
    }
}

// Accepts either a mode word or an object with times. It works on the parent because the value's
// type must be known before a child Section can be opened on it.
void read_switch(Section &parent, const std::string &key, SwitchConfig &sw) {
    if (!parent.has(key)) {
        return;
    }
    if (parent.raw(key).is_string()) {
        parent.choice(key, sw.mode, {"open", "closed", "contact", "bounce"});
        return;
    }
    // Anything that is neither a string nor an object is refused by the child's constructor. The
    // word "schedule" is not accepted as a string; that mode is set only by giving an object, as
    // {"close_at_s": 2, "open_at_s": 5} for a switch closed from second 2 to second 5.
    Section schedule = parent.child(key);
    sw.mode = "schedule";
    schedule.number("close_at_s", sw.close_at_s, 0, 1e6);
    if (schedule.has("open_at_s")) {
        double open_at = 0;
        schedule.number("open_at_s", open_at, 0, 1e6);
        sw.open_at_s = open_at;
    }
}

// The reverse of read_switch: a schedule becomes an object again, since its mode word would be
// refused on reading. open_at_s is left out when unset, meaning the switch has no opening time.
json switch_json(const SwitchConfig &sw) {
    if (sw.mode != "schedule") {
        return sw.mode;
    }
    json schedule = {{"close_at_s", sw.close_at_s}};
    if (sw.open_at_s) {
        schedule["open_at_s"] = *sw.open_at_s;
    }
    return schedule;
}

json ranger_json(const RangerConfig &ranger) {
    json out = {
        {"noise_cm", ranger.noise_cm}, {"dropout", ranger.dropout}, {"fault", ranger.fault}};
    if (ranger.dead_after) {
        out["dead_after"] = *ranger.dead_after;
    }
    return out;
}

} // namespace

const std::vector<std::string> &wall_fonts() {
    static const std::vector<std::string> fonts = {
        "block",           "hershey_simplex", "hershey_plain",         "hershey_duplex",
        "hershey_complex", "hershey_triplex", "hershey_script_simplex"};
    return fonts;
}

// Works on its own copy, so the caller's world is unchanged. The two speeds stay as configured;
// only the errors, dead bands and ramp are zeroed.
WorldConfig ideal_wheels(WorldConfig config) {
    config.straight_scale_error = 0;
    config.rotate_scale_error = 0;
    config.slip = 0;
    config.dead_band_cm = 0;
    config.dead_band_deg = 0;
    config.ramp_s = 0;
    return config;
}

WorldConfig board_without_reset(WorldConfig config) {
    config.reset_on_open_ms = 0;
    // The boot bytes belong to the reset, so they go with it. The other board settings, its fault
    // included, stay.
    config.boot_bytes.clear();
    return config;
}

WorldConfig parse_world(const json &document) {
    WorldConfig world;
    // Lives until the function returns, so a misspelt section name is reported last: with
    // {"robto": {}} all sections are read as defaults first, then this destructor throws for
    // "robto".
    Section top(document, "");
    {
        // Each section has its own block so that its Section is destroyed, and its unknown fields
        // reported, before the next one is read. Which error comes first therefore follows the
        // order of this code, not that of the file.
        Section robot = top.child("robot");
        // The bumper is 18 cm ahead of the point this distance is measured from, so the minimum of
        // 19 leaves 1 cm to the wall when the robot stands square on.
        robot.number("distance_cm", world.distance_cm, 19, 1000);
        robot.number("heading_deg", world.heading_deg, -80, 80);
        robot.number("lateral_cm", world.lateral_cm, -500, 500);
    }
    {
        Section motion = top.child("motion");
        // The lower bound stays above zero because a run's time is its amount divided by this
        // rate: 80 cm at 40 cm/s takes 2 s before the ramp is added.
        motion.number("straight_cm_per_s", world.straight_cm_per_s, 0.1, 10000);
        motion.number("rotate_deg_per_s", world.rotate_deg_per_s, 0.1, 10000);
        // A fraction, not a percentage: 0.02 makes a commanded 100 cm come out as 102 cm before
        // slip.
        motion.number("straight_scale_error", world.straight_scale_error, -0.5, 0.5);
        motion.number("rotate_scale_error", world.rotate_scale_error, -0.5, 0.5);
        motion.number("slip", world.slip, 0, 0.5);
        motion.number("dead_band_cm", world.dead_band_cm, 0, 100);
        motion.number("dead_band_deg", world.dead_band_deg, 0, 90);
        motion.number("ramp_s", world.ramp_s, 0, 10);
    }
    {
        Section wall = top.child("wall");
        wall.text("digits", world.digits);
        for (char c : world.digits) {
            if (c != ' ' && (c < '0' || c > '9')) {
                wall.fail("digits", "may hold only the digits 0 to 9 and blanks");
            }
        }
        wall.number("digit_width_cm", world.digit_width_cm, 1, 200);
        wall.number("digit_height_cm", world.digit_height_cm, 1, 200);
        wall.number("spacing_cm", world.spacing_cm, 0, 200);
        const auto &fonts = wall_fonts();
        wall.choice("font", world.wall_font, std::set<std::string>(fonts.begin(), fonts.end()));
        wall.number("stroke_cm", world.stroke_cm, 0.1, 50);
    }
    {
        Section rangers = top.child("rangers");
        read_ranger(rangers.child("left"), world.left);
        read_ranger(rangers.child("right"), world.right);
        rangers.choice("beam", world.ranger_beam, {"cone", "ray"});
        rangers.number("half_angle_deg", world.half_angle_deg, 0, 90);
        rangers.number("max_incidence_deg", world.max_incidence_deg, 0, 90);
        rangers.integer("ranging_ms", world.ranging_ms, 0, 10000);
        rangers.number("max_range_cm", world.max_range_cm, 0, 10000);
        if (rangers.has("bus_closes_after_s")) {
            double after = 0;
            rangers.number("bus_closes_after_s", after, 0, 1e6);
            // The names differ between file and struct: bus_closes_after_s here is
            // i2c_closes_after_s, and link_closes_after_s under "switches" is gpio_closes_after_s.
            // to_json has to use the file's names.
            world.i2c_closes_after_s = after;
        }
        if (rangers.has("script")) {
            const json &script = rangers.raw("script");
            if (!script.is_array()) {
                rangers.fail("script", "must be a list of [left, right] readings");
            }
            for (const auto &pair : script) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
                    !pair[1].is_number_integer()) {
                    rangers.fail("script", "must be a list of [left, right] whole-number readings");
                }
                // The order of the list is the order of the rangings: [[50, 48], [-1, 47]] gives
                // 50 and 48 first, then no echo on the left and 47 on the right. An empty list
                // leaves the script empty, which is the same as giving none.
                world.ranger_script.emplace_back(pair[0].get<int>(), pair[1].get<int>());
            }
        }
    }
    {
        Section switches = top.child("switches");
        read_switch(switches, "front", world.front);
        read_switch(switches, "left", world.left_switch);
        read_switch(switches, "right", world.right_switch);
        read_switch(switches, "back", world.back);
        if (switches.has("link_closes_after_s")) {
            double after = 0;
            switches.number("link_closes_after_s", after, 0, 1e6);
            world.gpio_closes_after_s = after;
        }
    }
    {
        Section board = top.child("board");
        board.choice("fault", world.board_fault,
                     {"none", "absent", "silent", "late_reply", "never_stops", "stray_bytes"});
        if (board.has("port_closes_after_s")) {
            double after = 0;
            board.number("port_closes_after_s", after, 0, 1e6);
            world.port_closes_after_s = after;
        }
        // In hundredths of a volt, so 745 stands for 7.45 V.
        board.integer("battery", world.battery, -32768, 32767);
        board.integer("reset_on_open_ms", world.reset_on_open_ms, 0, 60000);
        if (board.has("boot_bytes")) {
            const json &bytes = board.raw("boot_bytes");
            if (!bytes.is_array()) {
                board.fail("boot_bytes", "must be a list of byte values");
            }
            for (const auto &byte : bytes) {
                if (!byte.is_number_integer() || byte.get<long long>() < 0 ||
                    byte.get<long long>() > 255) {
                    board.fail("boot_bytes", "must be a list of byte values from 0 to 255");
                }
                world.boot_bytes.push_back(byte.get<int>());
            }
        }
        if (board.has("busy_polls")) {
            int polls = 0;
            board.integer("busy_polls", polls, 0, 1000000);
            // Zero is a real setting: the motion is reported as stopped from the first query.
            // Unset leaves the answer to the world.
            world.busy_polls = polls;
        }
        if (board.has("drop_replies")) {
            const json &drops = board.raw("drop_replies");
            if (!drops.is_array()) {
                board.fail("drop_replies", "must be a list of query numbers");
            }
            for (const auto &query : drops) {
                if (!query.is_number_integer() || query.get<long long>() < 0) {
                    board.fail("drop_replies", "must be a list of query numbers from 0 up");
                }
                // Counted from 0, so [0, 3] leaves the first and the fourth run-state query
                // unanswered.
                world.drop_replies.push_back(query.get<int>());
            }
        }
    }
    {
        Section camera = top.child("camera");
        camera.flag("present", world.camera_present);
        camera.number("noise", world.camera_noise, 0, 100);
        camera.number("blur", world.camera_blur, 0, 20);
        camera.flag("clutter", world.camera_clutter);
    }
    // integer() fills an int, so the unsigned seed passes through one. The lower bound of 0 keeps
    // the cast back from changing the value, and an absent field returns the default.
    int seed = static_cast<int>(world.seed);
    top.integer("seed", seed, 0, 2147483647);
    world.seed = static_cast<unsigned>(seed);
    return world;
}

// Errors from opening and parsing name the path, while those from parse_world pass through
// unchanged and name only the field.
WorldConfig load_world(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        throw WorldError("world file: cannot open " + path);
    }
    json document;
    try {
        in >> document;
    } catch (const json::parse_error &error) {
        // Translates the library's exception so that callers can catch WorldError for malformed
        // JSON too. An empty file ends up here as well.
        throw WorldError("world file: " + path + " is not valid JSON (" + error.what() + ")");
    }
    return parse_world(document);
}

// A world that came from parse_world reads back as the same world. A key written here that
// parse_world does not ask for would make that second reading fail, so add new fields in both
// places.
json WorldConfig::to_json() const {
    json out = {
        {"robot",
         {{"distance_cm", distance_cm}, {"heading_deg", heading_deg}, {"lateral_cm", lateral_cm}}},
        {"motion",
         {{"straight_cm_per_s", straight_cm_per_s},
          {"rotate_deg_per_s", rotate_deg_per_s},
          {"straight_scale_error", straight_scale_error},
          {"rotate_scale_error", rotate_scale_error},
          {"slip", slip},
          {"dead_band_cm", dead_band_cm},
          {"dead_band_deg", dead_band_deg},
          {"ramp_s", ramp_s}}},
        {"wall",
         {{"digits", digits},
          {"digit_width_cm", digit_width_cm},
          {"digit_height_cm", digit_height_cm},
          {"spacing_cm", spacing_cm},
          {"font", wall_font},
          {"stroke_cm", stroke_cm}}},
        {"rangers",
         {{"left", ranger_json(left)},
          {"right", ranger_json(right)},
          {"beam", ranger_beam},
          {"half_angle_deg", half_angle_deg},
          {"max_incidence_deg", max_incidence_deg},
          {"max_range_cm", max_range_cm},
          {"ranging_ms", ranging_ms}}},
        {"switches",
         {{"front", switch_json(front)},
          {"left", switch_json(left_switch)},
          {"right", switch_json(right_switch)},
          {"back", switch_json(back)}}},
        {"board",
         {{"fault", board_fault},
          {"battery", battery},
          {"reset_on_open_ms", reset_on_open_ms},
          {"boot_bytes", boot_bytes}}},
        {"camera",
         {{"present", camera_present},
          {"noise", camera_noise},
          {"blur", camera_blur},
          {"clutter", camera_clutter}}},
        {"seed", seed}};
    // Optional settings are written only when set, so a reader of the output can tell "not
    // configured" from a value such as 0. operator[] adds the key to the section object built
    // above.
    if (port_closes_after_s) {
        out["board"]["port_closes_after_s"] = *port_closes_after_s;
    }
    if (gpio_closes_after_s) {
        out["switches"]["link_closes_after_s"] = *gpio_closes_after_s;
    }
    if (i2c_closes_after_s) {
        out["rangers"]["bus_closes_after_s"] = *i2c_closes_after_s;
    }
    if (busy_polls) {
        out["board"]["busy_polls"] = *busy_polls;
    }
    if (!drop_replies.empty()) {
        out["board"]["drop_replies"] = drop_replies;
    }
    if (!ranger_script.empty()) {
        // Each pair becomes a two-element array, the [left, right] form that parse_world expects.
        out["rangers"]["script"] = ranger_script;
    }
    return out;
}

} // namespace sim
