// robot_sim: runs one robot program against a simulated robot.
#include "sim/command_line.h"
#include "sim/kernel_devices.h"
#include "sim/plot.h"
#include "sim/report.h"
#include "sim/session.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Shared with the signal handler, hence volatile sig_atomic_t. It is 0 whenever there is no child
// to signal.
volatile sig_atomic_t child_pid = 0;

// Ctrl-C, Ctrl-\ and a terminal hang-up reach the program itself (it stops
// the robot); robot_sim stays to let the world settle and to report. A
// SIGTERM sent to robot_sim is passed on.
void on_signal(int signal) {
    // The test for a positive pid matters: kill() with pid 0 would signal robot_sim's whole
    // process group.
    if (signal == SIGTERM && child_pid > 0) {
        kill(child_pid, SIGTERM);
    }
}

// Runs the command to its end and returns its exit status in the shell's style. The variables in
// env are set in the child only, on top of the environment it inherits, so robot_sim's own
// environment stays as it was.
int run_child(const std::vector<std::string> &command,
              const std::map<std::string, std::string> &env) {
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("robot_sim: fork");
        return 127;
    }
    if (pid == 0) {
        for (const auto &[name, value] : env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        // execvp() wants an array of mutable char pointers closed by a null pointer. The pointers
        // borrow from command, which outlives the call.
        std::vector<char *> args;
        for (const auto &arg : command) {
            args.push_back(const_cast<char *>(arg.c_str()));
        }
        args.push_back(nullptr);
        // On success execvp() does not return, so the lines after it run only when the program
        // could not be started.
        execvp(args[0], args.data());
        std::fprintf(stderr, "robot_sim: cannot run %s: %s\n", args[0], std::strerror(errno));
        // The child is a copy of robot_sim at this point. Returning would carry that copy through
        // the rest of main, including session.stop(), which deletes the directory the parent still
        // uses. _exit() also skips the exit handlers and stream buffers copied from the parent.
        _exit(127);
    }
    child_pid = pid;
    // The handlers are installed in the parent only, after the fork. With them in place a Ctrl-C
    // no longer ends robot_sim, which must survive the program to settle and report.
    struct sigaction action {};
    action.sa_handler = on_signal;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signal, &action, nullptr);
    }
    int status = 0;
    // sa_flags is 0, so a handled signal interrupts waitpid() with EINTR; the wait then has to
    // start again, or the child's status would be lost.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child has been reaped and its pid may be reused, so a later SIGTERM must not be sent to
    // it.
    child_pid = 0;
    // A program ended by SIGINT (2) gives 130, which keeps it apart from one that exited with 2.
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// CLI11 has no positional for "everything after the first free argument",
// so the usage line names PROGRAM itself.
class Usage : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App *, std::string name) const override {
        return "Usage: " + name + " [OPTIONS] [--] PROGRAM [ARGS...]\n";
    }
};

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Runs PROGRAM with ARGS on a simulated robot: motor board on a pseudo-terminal, "
                 "rangers and switches on a socket, camera frames in a file. Exit status: "
                 "PROGRAM's own (128 + N when signal N ended it, 127 when it cannot run), 2 for "
                 "a refused command line or world file, 1 when the simulator cannot start.",
                 "robot_sim"};
    app.formatter(std::make_shared<Usage>());
    app.footer("PROGRAM is looked up on PATH when it has no slash. Options end at PROGRAM or at "
               "--; everything after goes to PROGRAM unchanged.");
    std::string world_file, trace_file, plot_file;
    bool report = false;
    bool kernel_devices = false;
    double settle_s = 60;
    app.add_option("--world", world_file, "world file (JSON); the built-in world by default")
        ->check(CLI::ExistingFile);
    app.add_option("--trace", trace_file, "write every device event here, one JSON object a line")
        ->check(sim::OutputFile);
    app.add_option("--plot", plot_file, "draw the trajectory here (PNG)")->check(sim::OutputFile);
    app.add_flag("--report", report, "tell the main program's story at the end");
    app.add_option("--settle", settle_s,
                   "longest wait, after PROGRAM ends, for the robot to stand still (s; 60)")
        ->check(CLI::Validator(
            [](std::string &value) {
                // Accepts the value only if strtod() consumed at least one character and reached
                // the end: "1.5" passes, while "", "5s" and "-1" are refused. "nan" fails too,
                // because NaN >= 0 is false. CLI11 takes an empty string from a validator as
                // success and any other as the error text.
                char *end = nullptr;
                double s = std::strtod(value.c_str(), &end);
                return end != value.c_str() && *end == '\0' && s >= 0
                           ? std::string()
                           : "seconds, 0 or more: " + value;
            },
            "SECONDS"));
    app.add_flag("--kernel-devices", kernel_devices,
                 "play the devices through the kernel's drivers of a machine laid out like the "
                 "robot (docs/robot.md) instead of a pseudo-terminal, a socket and a file");
    // Options stop at the first free argument: PROGRAM and its own options.
    app.prefix_command();
    // A negative result means carry on; 0 or more is the exit status to leave with.
    // load_world_option() below follows the same convention.
    if (int status = sim::parse_command_line(app, argc, argv); status >= 0) {
        return status;
    }
    std::vector<std::string> command = app.remaining();
    // Only the first "--" belongs to robot_sim; a later one is an argument of PROGRAM.
    if (!command.empty() && command.front() == "--") {
        command.erase(command.begin());
    }
    if (command.empty()) {
        std::cerr << "robot_sim: no PROGRAM to run (robot_sim --help lists the options)\n";
        return 2;
    }
    // With prefix_command() a mistyped option is not rejected by CLI11 but ends up at the front of
    // the remaining words, where it would be run as PROGRAM. A lone "-" is let through as a name.
    if (command.front().size() > 1 && command.front()[0] == '-') {
        std::cerr << "robot_sim: unknown option " << command.front()
                  << " (robot_sim --help lists the options)\n";
        return 2;
    }

    sim::WorldConfig config;
    if (int status = sim::load_world_option(app, world_file, config); status >= 0) {
        return status;
    }

    // The file camera is switched off when the kernel's devices play the camera.
    sim::Session session(config, !kernel_devices);
    try {
        session.start();
    } catch (const std::exception &error) {
        std::cerr << "robot_sim: " << error.what() << "\n";
        return 1;
    }
    // On the kernel's devices the program finds everything where it is on
    // the robot: no variable points it elsewhere.
    std::map<std::string, std::string> environment = session.environment();
    // Declared after session, so it is destroyed first on every way out; it is built from the
    // session's world, trace and board.
    std::optional<sim::KernelDevices> kernel;
    if (kernel_devices) {
        environment.clear();
        // Clearing the map is not enough: the child inherits robot_sim's own environment, where
        // the caller may have set these variables.
        for (const char *name : {"ROBOT_SERIAL_DEVICE", "ROBOT_SIM", "ROBOT_CAMERA"}) {
            unsetenv(name);
        }
        try {
            kernel.emplace(session.world(), session.trace(), session.board());
            kernel->start();
        } catch (const std::exception &error) {
            std::cerr << "robot_sim: " << error.what() << "\n";
            return 1;
        }
    }
    // Blocks until the program ends. The session's ticker thread keeps the world moving meanwhile.
    int status = run_child(command, environment);
    // Marks the moment the program ended, so a reader can tell what it left running.
    session.trace().event("program_exit", {{"status", status}});
    // A robot that is still moving earns a warning only; shutdown, report and exit status go on as
    // usual.
    if (!session.settle(settle_s)) {
        std::cerr << "robot_sim: the robot was still moving after " << settle_s << " s\n";
    }
    if (kernel) {
        // Comes before session.stop(), which stops the board that the kernel devices were given.
        kernel->stop();
    }
    session.stop();

    // The story first, then where to look further.
    auto events = session.trace().events();
    // The events were copied after session.stop() had joined the ticker, so the summary, the
    // report and the plot all work from the same finished list.
    std::cerr << sim::summary(events);
    if (report) {
        std::cerr << sim::run_report(events);
    }
    if (!trace_file.empty()) {
        if (session.trace().write(trace_file)) {
            std::cerr << "robot_sim: trace in " << std::filesystem::absolute(trace_file).string()
                      << "\n";
        } else {
            std::cerr << "robot_sim: cannot write the trace to " << trace_file << "\n";
        }
    }
    if (!plot_file.empty()) {
        if (sim::draw_plot(events, config, plot_file)) {
            std::cerr << "robot_sim: trajectory plot in "
                      << std::filesystem::absolute(plot_file).string() << "\n";
        } else {
            std::cerr << "robot_sim: cannot draw the plot to " << plot_file << "\n";
        }
    }
    // Failing to write the trace or the plot does not change the status: it stays the program's
    // own.
    return status;
}
