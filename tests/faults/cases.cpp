// The campaign's cases: every program under every named fault of the
// simulator, bad operator input, a missing or read-only img/, signals at each
// phase, the simulator killed, the port closing and rangers dying.
#include "tests/faults/campaign.h"

#include <algorithm>
#include <csignal>

namespace faults {

namespace {

using nlohmann::json;

const std::vector<std::string> all_programs = {"align_read_run", "align_check",
                                               "range_approach_check", "switch_check", "bump_run"};

bool reads_distance(const std::string &program) {
    return program == "align_read_run" || program == "align_check" ||
           program == "range_approach_check";
}

Expect expect(int status, const std::string &last_line, Board board) {
    Expect e;
    e.status = status;
    e.last_line = last_line;
    e.board = board;
    return e;
}

bool uses_rangers(const std::string &program) {
    return reads_distance(program);
}

// What each program does on a healthy robot, and so under any fault that
// does not touch what it uses.
Case healthy(const std::string &program) {
    Case c;
    c.program = program;
    c.input = reads_distance(program) ? "50\n" : "";
    if (program == "align_read_run") {
        c.bound_s = 20;
        c.expect = expect(0, "^number\\[0\\] = \\d$", Board::may_retreat);
    } else if (program == "align_check") {
        c.bound_s = 15;
        c.expect = expect(0, "^(finished|failed) to correct$", Board::may_back_off);
    } else if (program == "range_approach_check") {
        c.bound_s = 15;
        c.expect = expect(0, "^uss_l = ", Board::may_back_off);
    } else if (program == "switch_check") {
        c.bound_s = 15;
        c.expect = expect(0, "^switch_f = 0, ", Board::may_back_off);
    } else {
        c.bound_s = 10;
        c.expect = expect(0, "^F=(0|.*=0)", Board::stopped);
    }
    return c;
}

Case named(Case c, const std::string &fault, const std::string &what) {
    c.name = c.program + "/" + fault;
    c.what = what;
    return c;
}

// A run that ends at once with the failing open's own line.
Case refused(const std::string &program, const std::string &line) {
    Case c = healthy(program);
    c.bound_s = 8;
    c.expect = expect(255, "^" + line + "$", Board::never_moved);
    return c;
}

// A query that never gets its answer: the alignment's wait for the stop
// gives up after its 30 s limit with a stop and "failed to correct"; the
// programs that do not query never notice.
Case without_replies(const std::string &program) {
    Case c = healthy(program);
    if (program == "align_read_run" || program == "align_check") {
        c.bound_s = 50;
        c.expect.lines = {"^the controller never reported a stop$", "^failed to correct$"};
    }
    return c;
}

// A board of this kind resets when its port is opened and is deaf while it
// boots; the cases that lose a device mid-run start on one without reset, so
// that their times count from the program's start.
const json no_reset = {{"reset_on_open_ms", 0}};

// The one line a module prints when its device is gone.
const std::string lost_line =
    "^(Arduino lost: its port .* is gone|USS_L and USS_R lost: |cannot read switch )";

// The port goes while the program runs: a line saying so, nothing more sent, -1.
Case port_gone(const std::string &program) {
    Case c = healthy(program);
    c.bound_s = 10;
    c.expect = expect(255, lost_line, Board::not_judged);
    return c;
}

void add_board_faults(std::vector<Case> &cases) {
    for (const auto &program : all_programs) {
        cases.push_back(named(refused(program, "failed to open Arduino"), "board.absent",
                              "no board on the port"));
        cases.back().world = {{"board", {{"fault", "absent"}}}};
        cases.push_back(
            named(without_replies(program), "board.silent", "board never answers a query"));
        cases.back().world = {{"board", {{"fault", "silent"}}}};
        cases.push_back(named(without_replies(program), "board.never_stops",
                              "board reports every motion running"));
        cases.back().world = {{"board", {{"fault", "never_stops"}}}};
        // A late answer is dropped by the next query's clear; the next poll gets its own.
        cases.push_back(
            named(healthy(program), "board.late_reply", "every answer after the query pause"));
        cases.back().world = {{"board", {{"fault", "late_reply"}}}};
        cases.push_back(
            named(healthy(program), "board.stray_bytes", "stray bytes before every reply"));
        cases.back().world = {{"board", {{"fault", "stray_bytes"}}}};
        cases.push_back(
            named(healthy(program), "board.busy_polls", "every motion busy for 3 queries"));
        cases.back().world = {{"board", {{"busy_polls", 3}}}};
        cases.push_back(named(healthy(program), "board.drop_replies",
                              "run-state queries 0, 1 and 3 unanswered"));
        cases.back().world = {{"board", {{"drop_replies", {0, 1, 3}}}}};
        cases.push_back(named(port_gone(program), "board.port_closes_after_s",
                              "the port closes 1.5 s after start, 300 cm out"));
        // From far off, so that every program is still driving then.
        json board = no_reset;
        board["port_closes_after_s"] = 1.5;
        cases.back().world = {{"robot", {{"distance_cm", 300}}}, {"board", board}};
        // Gone before the board has booted: the open fails, nothing moves.
        cases.push_back(named(refused(program, "failed to open Arduino"),
                              "board.port_closes_booting",
                              "the port closes 0.5 s after start, while the board boots"));
        cases.back().world = {{"board", {{"port_closes_after_s", 0.5}}}};
        cases.back().expect.lines = {"^Arduino lost: its port .* is gone"};
    }
}

void add_ranger_faults(std::vector<Case> &cases) {
    for (const auto &program : all_programs) {
        for (const std::string side : {"left", "right"}) {
            std::string line = std::string("failed to open USS_") + (side == "left" ? "L" : "R");
            for (const std::string fault : {"absent", "wrong_probe"}) {
                Case c = uses_rangers(program) ? refused(program, line) : healthy(program);
                cases.push_back(named(
                    c, "rangers." + side + "." + fault,
                    side + " ranger " +
                        (fault == "absent" ? "not on the bus" : "probe reads another value")));
                cases.back().world = {{"rangers", {{side, {{"fault", fault}}}}}};
            }
            // One ranger dying is no reason to stop: the other one still
            // answers, and a missing reading never ends the approach.
            Case c = healthy(program);
            if (program == "align_read_run" || program == "align_check") {
                c.bound_s = 30;
                c.expect.lines = {"^failed to correct$"};
            }
            cases.push_back(named(c, "rangers." + side + ".dead_after",
                                  side + " ranger dies after 4 rangings"));
            cases.back().world = {{"rangers", {{side, {{"dead_after", 4}}}}}};
        }
        // Both rangers silent for good: gone, not busy. Whatever uses them
        // stops the robot, says so and ends with -1.
        Case c = healthy(program);
        if (uses_rangers(program)) {
            c.bound_s = 15;
            c.expect = expect(255, "^USS_L and USS_R lost: ", Board::stopped);
        }
        cases.push_back(named(c, "rangers.both.dead_after",
                              "both rangers die after 4 rangings, 300 cm from the wall"));
        cases.back().world = {
            {"robot", {{"distance_cm", 300}}},
            {"rangers", {{"left", {{"dead_after", 4}}}, {"right", {{"dead_after", 4}}}}}};
    }
}

// The GPIO link or the rangers' bus vanishes 1 s into the run, as when the
// device node goes: what reads it stops the robot with one line and -1.
void add_link_faults(std::vector<Case> &cases) {
    const json far = {{"distance_cm", 300}};
    for (const auto &program : all_programs) {
        bool switches = program == "switch_check" || program == "bump_run";
        Case c = healthy(program);
        if (switches) {
            c.world = {{"robot", far}};
            c.expect =
                expect(255, "^cannot read switch F \\(GPIO 4\\), L \\(GPIO 7\\), R \\(GPIO 8\\)",
                       Board::stopped);
        }
        c.world["board"] = no_reset;
        c.world["switches"] = {{"link_closes_after_s", 1.0}};
        cases.push_back(named(c, "switches.link_closes_after_s", "the GPIO link goes after 1 s"));

        c = healthy(program);
        if (uses_rangers(program)) {
            c.world = {{"robot", far}};
            c.expect = expect(255, "^USS_L and USS_R lost: the I2C bus is gone$", Board::stopped);
        }
        c.world["board"] = no_reset;
        c.world["rangers"] = {{"bus_closes_after_s", 1.0}};
        cases.push_back(named(c, "rangers.bus_closes_after_s", "the rangers' bus goes after 1 s"));
    }
}

void add_camera_faults(std::vector<Case> &cases) {
    for (const auto &program : all_programs) {
        Case c = healthy(program);
        if (program == "align_read_run") {
            // No digit: the retreat is not sent, and the operator is told why.
            c.expect = expect(0, "^number\\[0\\] = -1$", Board::stopped);
            c.expect.err_lines = {"^camera 0 did not open"};
        }
        cases.push_back(named(c, "camera.absent", "no camera behind index 0"));
        cases.back().world = {{"camera", {{"present", false}}}};
    }
}

void add_bad_input(std::vector<Case> &cases) {
    const std::string no_number = "^no distance given: type a whole number of centimetres$";
    const std::string too_big = "^distance out of range: type a whole number of centimetres$";
    struct Input {
        const char *name;
        const char *what;
        std::string text;
        std::string line;
    };
    const std::vector<Input> inputs = {
        {"input.ended", "standard input closed at once", "",
         "^no distance given \\(input ended\\): nothing moved$"},
        {"input.empty", "an empty line", "\n", no_number},
        {"input.letters", "letters", "abc\n", no_number},
        {"input.binary", "binary bytes", std::string("\x01\xfe\xff\x7f\n", 5), no_number},
        {"input.nul", "a NUL byte, then a number on the next line", std::string("\0\n50\n", 5),
         no_number},
        {"input.long_digits", "10 000 digits", std::string(10000, '7') + "\n", too_big},
        {"input.long_letters", "10 000 letters", std::string(10000, 'x') + "\n", no_number},
        {"input.too_large", "99999999999", "99999999999\n", too_big},
        {"input.too_small", "-2147483649", "-2147483649\n", too_big},
    };
    for (const auto &program : all_programs) {
        if (!reads_distance(program)) {
            continue;
        }
        for (const auto &input : inputs) {
            Case c = healthy(program);
            c.input = input.text;
            c.bound_s = 8;
            c.expect = expect(255, input.line, Board::never_moved);
            c.quick = program == "align_check";
            cases.push_back(named(c, input.name, input.what));
        }
    }
    // Numbers that fit are taken as they are.
    Case largest = healthy("range_approach_check");
    largest.input = "2147483647\n";
    cases.push_back(
        named(largest, "input.largest", "2147483647: the first reading is already near enough"));
    Case negative = healthy("align_check");
    negative.input = "-5\n";
    cases.push_back(named(negative, "input.negative", "-5: the direction phase alone"));
}

void add_img_faults(std::vector<Case> &cases) {
    struct Setting {
        Img img;
        const char *name;
        const char *what;
    };
    const Setting settings[] = {
        {Img::missing, "img.missing", "no img/ in the working directory"},
        {Img::read_only, "img.read_only", "img/ read-only"},
        {Img::read_only_old_photo, "img.stale_photo",
         "img/ read-only, holding an old photo of \"7 3\"; the wall shows \"3\""},
    };
    for (const auto &setting : settings) {
        Case c = healthy("align_read_run");
        c.img = setting.img;
        // No photograph: no digit and so no retreat; one line names the file.
        c.expect = expect(0, "^number\\[0\\] = -1$", Board::stopped);
        if (setting.img == Img::read_only_old_photo) {
            // The capture cannot replace the old file, and says so.
            c.world = {{"wall", {{"digits", "3"}}}};
            c.expect.err_lines = {"^cannot replace img/img_input\\.jpg .*an earlier one$"};
        } else {
            c.expect.lines = {"img/img_input\\.jpg"};
        }
        cases.push_back(named(c, setting.name, setting.what));
    }
}

struct Phase {
    std::string program;
    std::string name;
    std::string what;
    Trigger trigger;
    json world = json::object();
    std::string input;
    bool hold_input = false;
};

std::vector<Phase> phases() {
    // The approach ends on its third pass, so the pause after the stop is known.
    json third_pass = {{"rangers", {{"script", {{90, 90}, {80, 80}, {40, 40}}}}}};
    json front_closes = {{"switches", {{"front", {{"close_at_s", 1.0}}}}}};
    json far = {{"robot", {{"distance_cm", 300}}}};
    return {
        {"align_read_run", "prompt", "waiting at the prompt", {"dist? [cm]", 0.3}, {}, "", true},
        {"align_read_run", "aligning", "aligning", {"count[ 1]", 0}, far, "50\n"},
        {"align_read_run",
         "display",
         "at a display step of the detection",
         {"Start number_detect", 0.3},
         {},
         "50\n",
         true},
        {"align_check", "prompt", "waiting at the prompt", {"dist? [cm]", 0.3}, {}, "", true},
        {"align_check", "aligning", "aligning", {"count[ 1]", 0}, far, "50\n"},
        {"align_check",
         "pause",
         "in the 2 s pause before the back-off",
         {"finished to correct\n", 0.5},
         {},
         "50\n"},
        {"range_approach_check",
         "prompt",
         "waiting at the prompt",
         {"dist? [cm]", 0.3},
         {},
         "",
         true},
        {"range_approach_check", "approach", "driving at the wall", {"uss_l", 0.2}, far, "50\n"},
        {"range_approach_check",
         "pause",
         "in the 2 s pause after the stop",
         {"uss_l =     40", 0.5},
         third_pass,
         "50\n"},
        {"switch_check", "driving", "driving to the wall", {"switch_f = 1", 0.2}, far, ""},
        {"switch_check",
         "pause",
         "in the 2 s pause after the stop",
         {"switch_f = 0", 0.5},
         front_closes,
         ""},
        {"bump_run", "driving", "driving to the wall", {"F=1", 0.2}, far, ""},
    };
}

// The phases in which the wheels turn when the signal comes.
bool moving(const Phase &phase) {
    return phase.name == "driving" || phase.name == "approach" || phase.name == "aligning";
}

void add_signals(std::vector<Case> &cases) {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const Phase &phase : phases()) {
        for (int signal : signals) {
            Case c = healthy(phase.program);
            c.world = phase.world;
            c.input = phase.input;
            c.hold_input = phase.hold_input;
            c.trigger = phase.trigger;
            c.trigger->signal = signal;
            c.bound_s = 12;
            c.expect = expect(128 + signal, "", Board::stopped);
            c.quick = signal == SIGINT && phase.name == "prompt" && phase.program == "align_check";
            std::string sig = std::string("SIG") + sigabbrev_np(signal);
            cases.push_back(named(c, sig + "." + phase.name, sig + " " + phase.what));
        }
    }
    // Quit, as from Ctrl-\, while each program drives.
    for (const Phase &phase : phases()) {
        if (!moving(phase)) {
            continue;
        }
        Case c = healthy(phase.program);
        c.world = phase.world;
        c.input = phase.input;
        c.trigger = phase.trigger;
        c.trigger->signal = SIGQUIT;
        c.bound_s = 12;
        c.expect = expect(128 + SIGQUIT, "", Board::stopped);
        cases.push_back(named(c, "SIGQUIT." + phase.name, "SIGQUIT " + phase.what));
    }
}

void add_simulator_killed(std::vector<Case> &cases) {
    for (const Phase &phase : phases()) {
        if (!moving(phase)) {
            continue;
        }
        Case c = port_gone(phase.program);
        c.world = phase.world;
        c.input = phase.input;
        c.trigger = phase.trigger;
        c.trigger->signal = SIGKILL;
        c.trigger->to_simulator = true;
        cases.push_back(named(c, "simulator.killed", "robot_sim killed " + phase.what));
    }
}

} // namespace

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const auto &program : all_programs) {
        cases.push_back(named(healthy(program), "healthy", "the built-in world, no fault"));
    }
    add_board_faults(cases);
    add_ranger_faults(cases);
    add_link_faults(cases);
    add_camera_faults(cases);
    add_bad_input(cases);
    add_img_faults(cases);
    add_signals(cases);
    add_simulator_killed(cases);
    // One of each kind, a few seconds in all: the subset `make test` runs.
    const std::vector<std::string> quick = {
        "align_check/healthy",           "bump_run/board.absent",
        "align_check/board.stray_bytes", "range_approach_check/rangers.right.wrong_probe",
        "align_read_run/img.missing",    "bump_run/board.port_closes_after_s",
        "switch_check/SIGTERM.pause"};
    for (auto &c : cases) {
        c.quick = c.quick || std::find(quick.begin(), quick.end(), c.name) != quick.end();
    }
    return cases;
}

} // namespace faults
