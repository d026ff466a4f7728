/*
 * Runs a program to its end with its three standard streams on pipes. The parent serves all the
 * pipes from one poll loop, so a child that fills one stream while the parent is busy with another
 * cannot deadlock the two. The loop ends when both output pipes are closed or the deadline passes;
 * only then is the child reaped and its status decoded. exec_with holds the child's last steps and
 * must run after a fork, since it replaces or ends the calling process.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

namespace {

// Both ends close on exec, so the program keeps only the copies made by dup2. If it inherited the
// write end of its own stdin, it would never see end of file there.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
};

// Resetting to -1 makes a second close harmless and tells the poll loop that this end is finished.
void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

[[noreturn]] void exec_child(const std::vector<std::string> &argv, const ProcessOptions &options,
                             Pipe &in, Pipe &out, Pipe &err) {
    dup2(in.read_end, STDIN_FILENO);
    dup2(out.write_end, STDOUT_FILENO);
    dup2(err.write_end, STDERR_FILENO);
    // Its own process group, so a time-out kills the program and its children.
    setpgid(0, 0);
    exec_with(argv, options);
}

} // namespace

void exec_with(const std::vector<std::string> &argv, const ProcessOptions &options) {
    // Removal comes first, so a name in both lists ends up set.
    for (const auto &name : options.unset_env) {
        unsetenv(name.c_str());
    }
    for (const auto &[name, value] : options.env) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
        _exit(126);
    }
    std::vector<char *> args;
    for (const auto &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &options) {
    ProcessResult result;
    Pipe in, out, err;
    // Writing to a child that has closed its stdin then fails with EPIPE instead of killing this
    // process.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        exec_child(argv, options, in, out, err);
    }
    // The parent must drop its copies of the child's ends, or reading the outputs would never
    // reach end of file.
    close_fd(in.read_end);
    close_fd(out.write_end);
    close_fd(err.write_end);
    if (pid < 0) {
        close_fd(in.write_end);
        close_fd(out.read_end);
        close_fd(err.read_end);
        return result;
    }
    // Parent and child both do this, so the group exists before kill(-pid) whichever runs first.
    setpgid(pid, pid);
    fcntl(in.write_end, F_SETFL, O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    size_t written = 0;
    bool signal_sent = false;
    if (options.input.empty()) {
        close_fd(in.write_end);
    }
    while (out.read_end >= 0 || err.read_end >= 0) {
        // The cast truncates: with 0.9 ms left the count is 0, which already is a time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        // poll skips negative descriptors and leaves their revents at 0, so closed pipes need no
        // special case.
        pollfd fds[3] = {
            {out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}, {in.write_end, POLLOUT, 0}};
        if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up may come without POLLIN; the read then returns 0 and closes the end, which
            // lets the loop finish.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close_fd(i == 0 ? out.read_end : err.read_end);
                }
            }
        }
        if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
            // A write may be partial: if 65536 of 100000 bytes are taken, the next round continues
            // at offset 65536.
            ssize_t n =
                write(in.write_end, options.input.data() + written, options.input.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            }
            if (n < 0 || written == options.input.size()) {
                close_fd(in.write_end);
            }
        }
        // Searching all output so far finds a text split across two reads.
        if (!signal_sent && options.signal_to_send != 0 &&
            result.out.find(options.signal_after_output) != std::string::npos) {
            kill(-pid, options.signal_to_send);
            signal_sent = true;
        }
    }
    close_fd(in.write_end);
    close_fd(out.read_end);
    close_fd(err.read_end);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Descendants left in the group outlive its leader, so they are killed here.
    kill(-pid, SIGKILL);
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string bin_path(const std::string &name) {
    // An arm64 build's tests may drive its programs from this machine's own
    // simulator: the world then keeps real time while the programs are emulated.
    if (name == "robot_sim") {
        return ROBOT_SIM_PROGRAM;
    }
    return std::string(ROBOT_BIN_DIR) + "/" + name;
}

bool programs_emulated() {
    return ROBOT_PROGRAMS_EMULATED;
}

std::string helper_path(const std::string &name) {
    return std::string(ROBOT_TEST_BIN_DIR) + "/" + name;
}

std::string source_path(const std::string &relative) {
    return std::string(ROBOT_SOURCE_DIR) + "/" + relative;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace test
