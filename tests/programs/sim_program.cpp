/*
 * Runs a program under robot_sim in a temporary directory and turns what is left behind into a
 * SimRun that tests can query. The world is written to a file first, the simulator then runs to
 * its end, and only after that is its trace read, one JSON event per line. Received frames are
 * gathered from those events as upper-case hex, the form in which the frame constants and
 * frame_hex are written.
 */
#include "tests/programs/sim_program.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test {

using nlohmann::json;

const std::string run_state_query = "80 02 40 00 00 00 00";
const std::string stop_frame = "80 00 40 00 00 00 00";
const std::string back_off_frame = "80 00 40 01 27 7F 44";
const std::string forward_frame = "80 00 40 01 20 01 48";

std::vector<json> SimRun::of(const std::string &ev) const {
    std::vector<json> matching;
    for (const auto &event : events) {
        if (event["ev"] == ev) {
            matching.push_back(event);
        }
    }
    return matching;
}

json test_world(const json &overrides) {
    json world = {{"motion", {{"straight_cm_per_s", 100}, {"rotate_deg_per_s", 180}}}};
    world.merge_patch(overrides);
    return world;
}

SimRun run_under_sim(const std::string &program, const std::string &input, const json &world,
                     ProcessOptions options, const std::vector<std::string> &args,
                     const std::vector<std::string> &sim_flags) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("img"));
    write_file(dir.file("world.json"), world.dump());
    options.input = input;
    options.cwd = dir.path();
    options.unset_env.push_back("DISPLAY");
    options.unset_env.push_back("WAYLAND_DISPLAY");
    SimRun run;
    std::vector<std::string> argv{bin_path("robot_sim"), "--world", dir.file("world.json"),
                                  "--trace", dir.file("trace.jsonl")};
    argv.insert(argv.end(), sim_flags.begin(), sim_flags.end());
    argv.push_back("--");
    // A bare name is looked up among the built programs; anything with a slash is passed on as a
    // path.
    argv.push_back(program.find('/') == std::string::npos ? bin_path(program) : program);
    argv.insert(argv.end(), args.begin(), args.end());
    run.result = run_process(argv, options);
    std::ifstream trace(dir.file("trace.jsonl"));
    std::string line;
    while (std::getline(trace, line)) {
        run.events.push_back(json::parse(line));
    }
    for (const auto &event : run.of("frame_in")) {
        std::string hex = event["hex"];
        for (char &c : hex) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        run.frames.push_back(hex);
        if (hex != run_state_query) {
            run.motions.push_back(hex);
        }
    }
    run.out_lines = lines_of(run.result.out);
    return run;
}

std::string frame_hex(int cmd, int val1, int val2) {
    unsigned long long payload = 0;
    for (int field : {cmd, val1, val2}) {
        // The mask keeps a negative field to its own 16 bits: -30 becomes FFE2 instead of spilling
        // ones over the fields before it.
        payload = (payload << 16) | (static_cast<unsigned>(field) & 0xFFFFu);
    }
    unsigned bytes[7];
    for (int k = 0; k < 6; ++k) {
        // Six groups of 7 bits take the top 42 of the 48 bits; the last 6 go into the seventh
        // byte, shifted up by one. So frame_hex(2, 20, -30) gives 80 00 40 01 27 7F 44, the
        // back-off frame.
        bytes[k] = (payload >> (41 - 7 * k)) & 0x7F;
    }
    bytes[6] = (payload & 0x3F) << 1;
    // Only the first byte has its top bit set, as the others hold at most 7F.
    bytes[0] |= 0x80;
    std::ostringstream out;
    for (int k = 0; k < 7; ++k) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", bytes[k]);
        out << (k ? " " : "") << text;
    }
    return out.str();
}

} // namespace test
