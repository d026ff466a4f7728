#ifndef TESTS_FAULTS_CAMPAIGN_H
#define TESTS_FAULTS_CAMPAIGN_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace faults {

// What the robot may be doing when the program has ended, judged from the
// simulator's trace at its "program_exit" event.
enum class Board {
    never_moved,  // no motion command ever turned a wheel
    stopped,      // standing still
    may_back_off, // standing still, or the 30 cm back-off the program leaves running
    may_retreat,  // standing still, or the main program's retreat by the digit read
    not_judged,   // the port or the simulator is gone: nothing can reach the board
};

// The state of img/ in the working directory before the run.
enum class Img {
    present,
    missing,
    read_only,           // even for root, which loses its permission override
    read_only_old_photo, // read-only, holding an earlier run's photograph of "7 3"
};

// Something done to a running case once its output holds `after_output`
// (and `delay_s` more seconds have passed).
struct Trigger {
    std::string after_output;
    double delay_s = 0;
    int signal = 0;
    bool to_simulator = false; // else to the program alone, as from its own terminal
};

struct Expect {
    int status = 0;        // as a shell shows it: 255 for -1, 128 + N for signal N
    std::string last_line; // ECMAScript regex the last output line must match; empty: any
    Board board = Board::stopped;
    // ECMAScript regexes each of which some line of standard output must match.
    std::vector<std::string> lines;
    // The same for standard error, where the device layer speaks.
    std::vector<std::string> err_lines;
};

struct Case {
    std::string name; // program/fault
    std::string program;
    std::string what;        // one line for the table
    nlohmann::json world;    // merged into the fast test world
    std::string input;       // typed on standard input
    bool hold_input = false; // keep standard input open until the end
    Img img = Img::present;
    std::optional<Trigger> trigger;
    double bound_s = 20;
    Expect expect;
    bool quick = false;
    // Set while the mend this case checks is still to come: the case then
    // runs and is shown, and its failure is expected, not counted.
    std::string awaits;
};

struct Outcome {
    double took_s = 0;
    bool timed_out = false;
    int status = -1;
    std::string last_line;
    std::string board; // what the trace shows at the program's end
    std::vector<std::string> problems;
    std::string out, err;

    bool pass() const { return problems.empty(); }
};

// How a case's outcome counts: a pass, a failure that its awaited mend
// explains, or a failure.
enum class Verdict { pass, expected_failure, failure };

Verdict verdict_of(const Case &c, const Outcome &outcome);

// Every case of the campaign, in table order.
std::vector<Case> all_cases();

// Runs one case under robot_sim in a fresh directory and judges it.
Outcome run_case(const Case &c);

// Runs the cases on `jobs` threads; outcomes in the cases' order.
std::vector<Outcome> run_all(const std::vector<Case> &cases, int jobs);

std::string describe(Board board);
std::string describe_status(int status);

// The table: plain text for the terminal, or Markdown for docs/.
std::string table(const std::vector<Case> &cases, const std::vector<Outcome> &outcomes,
                  bool markdown);

// The machine and the date, for the report's header.
std::string machine_line();

} // namespace faults

#endif
