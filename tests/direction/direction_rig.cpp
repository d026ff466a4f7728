/*
 * Turns one run of the direction probe into data that tests can compare. A reading script becomes
 * a world, run_alignment feeds the target to the probe's standard input under the simulator, and
 * the recorded events become a story of words and motion frames. The probe's printed lines are
 * kept apart, stripped of their open and close lines. Assert ran_cleanly before comparing, because
 * the lines stay empty when that framing is wrong.
 */
#include "tests/direction/direction_rig.h"

#include <algorithm>
#include <cstdio>

namespace test {

using nlohmann::json;

std::string straight(int amount) {
    return frame_hex(2, 20, amount);
}
std::string rotate(int amount) {
    return frame_hex(3, 10, amount);
}

std::string at_count(int count, const std::string &rest) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "count[%2d] : ", count);
    return prefix + rest;
}

json scripted_world(const ReadingScript &script, const json &board) {
    json pairs = json::array();
    for (const auto &[left, right] : script) {
        pairs.push_back({left, right});
    }
    return test_world({{"robot", {{"distance_cm", 150}, {"heading_deg", 0}}},
                       {"rangers", {{"script", pairs}}},
                       {"board", board}});
}

AlignmentRun run_alignment(int target, const json &world, ProcessOptions options) {
    AlignmentRun run;
    run.sim = run_under_sim(helper_path("direction_probe"), std::to_string(target) + "\n", world, options);
    // The rangers are opened after the link: frames before the first bus
    // access are the link's open waiting for the board.
    bool link_open = true;
    for (const auto &event : run.sim.events) {
        link_open = link_open && event["ev"] != "i2c";
        if (link_open && event["ev"] == "frame_in") {
            continue;
        }
        // Only the left ranging adds a word; a right one is passed over, so a pair counts once.
        if (event["ev"] == "ranging" && event["side"] == "left") {
            run.story.push_back(measure);
        } else if (event["ev"] == "frame_in") {
            std::string hex = frame_hex(event["cmd"].get<int>(), event["val1"].get<int>(),
                                        event["val2"].get<int>());
            // Motion frames stay as hex, the form straight() and rotate() give, so stories compare
            // as plain strings.
            run.story.push_back(hex == run_state_query ? query : hex);
        } else if (event["ev"] == "reply_withheld") {
            run.story.push_back(withheld);
        } else if (event["ev"] == "error") {
            run.device_errors +=
                event["device"].get<std::string>() + ": " + event["what"].get<std::string>() + "\n";
        }
    }
    const std::vector<std::string> opens = {"Arduino opened", "USS_L opened", "USS_R opened"};
    const auto &out = run.sim.out_lines;
    // More than three lines are required, so the closing line cannot be one of the opens; with
    // exactly four, lines ends up empty.
    run.opened_and_closed = out.size() > opens.size() &&
                            std::equal(opens.begin(), opens.end(), out.begin()) &&
                            out.back() == "Arduino closed";
    if (run.opened_and_closed) {
        run.lines.assign(out.begin() + static_cast<long>(opens.size()), out.end() - 1);
    }
    return run;
}

::testing::AssertionResult ran_cleanly(const AlignmentRun &run) {
    // The probe exits with 0 even when the alignment gives -1, so a failed alignment still passes
    // here and its result must be checked in lines.
    const ProcessResult &result = run.sim.result;
    if (result.timed_out || result.exit_code != 0 || !run.opened_and_closed ||
        !run.device_errors.empty()) {
        return ::testing::AssertionFailure()
               << "exit " << result.exit_code << (result.timed_out ? " (timed out)" : "")
               << "\n--- out\n"
               << result.out << "--- err\n"
               << result.err << "--- device errors\n"
               << run.device_errors;
    }
    return ::testing::AssertionSuccess();
}

} // namespace test
