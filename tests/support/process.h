#ifndef TESTS_SUPPORT_PROCESS_H
#define TESTS_SUPPORT_PROCESS_H

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace test {

struct ProcessResult {
    std::string out;
    std::string err;
    int exit_code = -1; // 0..255 when the child exited
    int signal = 0;     // the signal that ended it, else 0
    bool timed_out = false;
};

struct ProcessOptions {
    std::string input;                        // written to the child's stdin, then closed
    std::map<std::string, std::string> env;   // added to (or replacing) the environment
    std::vector<std::string> unset_env;       // removed from the environment
    std::string cwd;                          // working directory, empty for ours
    std::chrono::milliseconds timeout{60000}; // the child is killed after this
    // When set, the child's process group gets `signal_to_send` (as from the
    // terminal's Ctrl-C) once its stdout contains this text.
    std::string signal_after_output;
    int signal_to_send = 0;
};

// Runs argv[0] (found on PATH if it has no slash) to its end, or kills it at
// the time-out. Never throws on a failing child.
ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &options = {});

// In a forked child: applies the options' environment and working directory
// and executes argv[0] (found on PATH if it has no slash). Never returns: 126
// when the directory cannot be entered, 127 when the program cannot run.
[[noreturn]] void exec_with(const std::vector<std::string> &argv, const ProcessOptions &options);

// Path of a built program in the build's bin/ directory: what a user runs.
std::string bin_path(const std::string &name);

// True when the built programs are another machine's, run under user-mode
// emulation: they start far slower than natively.
bool programs_emulated();

// Path of a test helper program (built beside the tests, not in bin/).
std::string helper_path(const std::string &name);

// Path inside the source tree.
std::string source_path(const std::string &relative);

// The non-empty lines of text, in order.
std::vector<std::string> lines_of(const std::string &text);

} // namespace test

#endif
