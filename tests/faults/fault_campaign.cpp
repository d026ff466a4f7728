// fault_campaign: runs the programs under robot_sim with faults, bad input
// and signals, judges every case and prints the table.
#include "tests/faults/campaign.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <iterator>
#include <iostream>
#include <sys/prctl.h>
#include <thread>

namespace {

// Both markers are HTML comments, so a Markdown viewer hides them. replace_section finds its place
// by this exact text: change either marker and a document holding the old pair gets a second
// section at its end.
const std::string begin_marker = "<!-- fault campaign: begin -->";
const std::string end_marker = "<!-- fault campaign: end -->";

// Puts the section between the document's two markers, keeping the prose
// round it; a document without them gets them at its end.
bool replace_section(const std::string &path, const std::string &section) {
    // A file that does not exist yet reads as empty text, so the first run creates it with the
    // block alone.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string block = begin_marker + "\n" + section + end_marker;
    size_t begin = text.find(begin_marker);
    size_t end = text.find(end_marker);
    // Only the first of each marker counts, and an end marker ahead of the begin marker is treated
    // like a missing pair.
    if (begin != std::string::npos && end != std::string::npos && end > begin) {
        // The replaced span includes both markers, since block brings its own pair; repeated runs
        // therefore keep one section.
        text.replace(begin, end + end_marker.size() - begin, block);
    } else {
        text += (text.empty() ? "" : "\n") + block + "\n";
    }
    // Opening for output truncates the file, so the old text must have been read in full before
    // this.
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Runs every program under robot_sim with faults, bad input and signals, and "
                 "judges each case: its time bound, exit status, last line and the robot's state "
                 "at the end.",
                 "fault_campaign"};
    bool quick = false, list = false;
    // Half the hardware threads, at least one: 8 give 4, while 1, or the 0 that means unknown,
    // would divide to 0 and is raised to 1.
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2));
    std::string markdown, filter;
    app.add_flag("--quick", quick, "only the quick subset");
    app.add_flag("--list", list, "list the cases and stop");
    app.add_option("--jobs", jobs, "cases run at once")->check(CLI::PositiveNumber);
    app.add_option("--filter", filter, "only cases whose name holds this text");
    app.add_option("--markdown", markdown, "also write the table as Markdown to this file");
    CLI11_PARSE(app, argc, argv);

    std::vector<faults::Case> cases;
    for (auto &c : faults::all_cases()) {
        // An empty filter is found at position 0 of any name, so without --filter no case is
        // dropped here; --quick and --filter narrow together.
        if ((!quick || c.quick) && c.name.find(filter) != std::string::npos) {
            cases.push_back(std::move(c));
        }
    }
    if (list) {
        for (const auto &c : cases) {
            std::cout << c.name << (c.quick ? "  (quick)" : "") << "\n";
        }
        return 0;
    }
    // A program orphaned by a killed simulator comes to us to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    auto outcomes = faults::run_all(cases, jobs);
    size_t passed = 0, expected = 0, failed = 0;
    // Outcomes are paired with cases by index, so run_all has to keep the order of cases.
    for (size_t i = 0; i < cases.size(); ++i) {
        switch (faults::verdict_of(cases[i], outcomes[i])) {
        case faults::Verdict::pass:
            ++passed;
            break;
        case faults::Verdict::expected_failure:
            ++expected;
            break;
        case faults::Verdict::failure:
            ++failed;
            break;
        }
    }
    std::cout << faults::table(cases, outcomes, false);
    std::string summary = std::to_string(passed) + " of " + std::to_string(cases.size()) +
                          " cases pass, " + std::to_string(failed) + " fail";
    // Expected failures count neither as passed nor as failed: 40 cases with 2 of them and 1 real
    // failure read "37 of 40 cases pass, 1 fail".
    if (expected > 0) {
        summary += ", " + std::to_string(expected) + " fail as expected until their mend lands";
    }
    std::cout << summary << "\n";
    if (!markdown.empty()) {
        std::string section = "Run: " + faults::machine_line() + ", " + std::to_string(jobs) +
                              " cases at once.\n\n" + summary + ".\n\n" +
                              faults::table(cases, outcomes, true);
        // Status 2 takes precedence over the verdicts, which are already on standard output by
        // now.
        if (!replace_section(markdown, section)) {
            std::cerr << "fault_campaign: cannot write " << markdown << "\n";
            return 2;
        }
    }
    // Expected failures leave the status at 0; a single unexpected one makes it 1.
    return failed == 0 ? 0 : 1;
}
