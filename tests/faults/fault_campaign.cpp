// fault_campaign: runs the programs under robot_sim with faults, bad input
// and signals, judges every case and prints the table.
#include "tests/faults/campaign.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sys/prctl.h>
#include <thread>

int main(int argc, char **argv) {
    CLI::App app{"Runs every program under robot_sim with faults, bad input and signals, and "
                 "judges each case: its time bound, exit status, last line and the robot's state "
                 "at the end.",
                 "fault_campaign"};
    bool quick = false, list = false;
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
    size_t passed = 0;
    for (const auto &outcome : outcomes) {
        passed += outcome.pass() ? 1 : 0;
    }
    std::cout << faults::table(cases, outcomes, false);
    std::string summary =
        std::to_string(passed) + " of " + std::to_string(cases.size()) + " cases pass";
    std::cout << summary << "\n";
    if (!markdown.empty()) {
        std::ofstream out(markdown);
        out << "# Reliability under faults\n\n"
            << "`make faults` runs each program under `robot_sim` with every named fault of the\n"
            << "simulator, bad operator input, a missing or read-only `img/`, signals at each\n"
            << "phase, the simulator killed mid-run, the port closing and rangers dying\n"
            << "(the cases are in `tests/faults/cases.cpp`). Each case has a time bound and is\n"
            << "judged on four things: it ends within its bound, its last line of standard\n"
            << "output, its exit status as a shell shows it (255 for -1, 128 + N for signal N),\n"
            << "and what the robot is doing at the moment the program ends, read from the\n"
            << "simulator's trace (stopped, or only the back-off or retreat the program is\n"
            << "meant to leave running; not judged once the port or the simulator is gone).\n"
            << "A device error in the trace (a cut frame, a refused request) fails a case.\n"
            << "The world is the built-in one at test speed (100 cm/s, 180 deg/s).\n\n"
            << "Run: " << faults::machine_line() << ", " << jobs << " cases at once.\n\n"
            << summary << ".\n\n"
            << faults::table(cases, outcomes, true);
        if (!out) {
            std::cerr << "fault_campaign: cannot write " << markdown << "\n";
            return 2;
        }
    }
    return passed == cases.size() ? 0 : 1;
}
