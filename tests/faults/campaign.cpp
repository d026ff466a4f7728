/*
 * Runs programs under the robot simulator with a fault, input or signal applied, and judges how
 * each run ends. A case gets its own temporary directory, is run as a child process with all three
 * standard streams piped, and is then checked for time, exit status, output lines and the board's
 * state in the simulator's trace. Each check that fails adds a line to the outcome's problems, and
 * an empty list is a pass. Worker threads take cases from a shared counter, and the outcomes, kept
 * in the cases' order, are then rendered as text or Markdown.
 */
#include "tests/faults/campaign.h"

#include "sim/camera.h"
#include "sim/world_config.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace faults {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Leftover motion a finished run is allowed to leave to the board longer
// than this is a program that does not end.
constexpr double settle_s = 10;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

json fast_world(const json &overrides) {
    json world = {{"motion", {{"straight_cm_per_s", 100}, {"rotate_deg_per_s", 180}}}};
    // A case that sets no world holds a null value, and merging a null patch would replace the
    // whole world with null. With an object, nested keys merge one by one: overriding only "board"
    // keeps the fast motion speeds.
    if (overrides.is_object()) {
        world.merge_patch(overrides);
    }
    return world;
}

// An earlier run's photograph: the wall "7 3" seen square on from 50 cm.
void write_old_photo(const std::string &path) {
    sim::WorldConfig config = sim::parse_world({{"wall", {{"digits", "7 3"}}}});
    sim::Pose pose;
    pose.y_cm = 50;
    cv::imwrite(path, sim::render_view(config, pose, 0, 1, 1));
}

// The order matters: the old photograph has to be written while the directory still accepts new
// files, and write permission goes last.
void prepare_img(const Case &c, const test::TempDir &dir) {
    std::string img = dir.file("img");
    if (c.img == Img::missing) {
        return;
    }
    fs::create_directory(img);
    if (c.img == Img::read_only_old_photo) {
        write_old_photo(img + "/img_input.jpg");
        fs::permissions(img + "/img_input.jpg",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    // Without write permission on the directory no file in it can be created, renamed or removed,
    // whatever the modes of the files themselves.
    if (c.img == Img::read_only || c.img == Img::read_only_old_photo) {
        fs::permissions(img, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec);
    }
}

// Root writes into a read-only directory unless it gives up the override.
void drop_permission_override() {
    // Dropping from the bounding set leaves the capabilities held now untouched. It takes effect
    // at the next exec, where root's new set is limited by it, so this must run before the exec.
    if (geteuid() == 0) {
        prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
}

// The program robot_sim started: its one child.
pid_t child_of(pid_t parent) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return -1;
    }
    pid_t found = -1;
    while (dirent *entry = readdir(proc)) {
        char *end;
        // Only names that are numbers throughout are processes; an entry such as "self" stops the
        // conversion at its first letter and is skipped.
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name may hold blanks and parentheses; the fields follow its last ')'.
        size_t close = text.rfind(')');
        // A process that ended since readdir leaves the text empty, so there is no ')' to find and
        // the scan goes on.
        if (close == std::string::npos) {
            continue;
        }
        // For "42 (a b) S 7 ..." the rest starts with " S 7", which gives state S and parent 7.
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

// Signal N becomes 128 + N, so SIGINT gives 130, and a plain exit keeps its low 8 bits, so -1
// gives 255. Expect::status uses the same scale.
int shell_status(int wait_status) {
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return WEXITSTATUS(wait_status);
}

struct Run {
    std::string out, err;
    int status = -1;
    bool timed_out = false;
    bool simulator_killed = false;
    bool triggered = false;
    double took_s = 0;
};

// Starts robot_sim, which starts the case's program, then feeds input, collects output and fires
// the trigger from one poll loop until both output streams end. The status returned is the
// simulator's, except when the trigger killed the simulator: then it is the program's own.
Run run_simulated(const Case &c, const test::TempDir &dir) {
    std::vector<std::string> argv = {
        test::bin_path("robot_sim"), "--world",  dir.file("world.json"),   "--trace",
        dir.file("trace.jsonl"),     "--settle", std::to_string(settle_s), "--",
        test::bin_path(c.program)};
    test::ProcessOptions options;
    options.cwd = dir.path();
    // The simulator's own directory goes with the case's, even when it is killed.
    options.env["TMPDIR"] = dir.path();
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};

    int in[2], out[2], err[2];
    // Other workers fork at the same time. Without close-on-exec their children would inherit
    // these ends, and a stray copy of a write end would keep a stream from ever reaching its end.
    // The dup2 copies in the child don't carry the flag and so survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipes left");
    }
    Run run;
    auto start = Clock::now();
    pid_t sim = fork();
    if (sim == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        setpgid(0, 0);
        // As from a terminal: a campaign started in the background by a
        // shell has SIGINT and SIGQUIT ignored, and ignoring is inherited.
        for (int s = 1; s < NSIG; ++s) {
            signal(s, SIG_DFL);
        }
        // The signal mask also survives an exec, so a signal blocked here would stay pending in
        // the simulator instead of acting on it.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Done in the child alone, so that the campaign keeps its own rights and can still clean
        // up.
        if (c.img == Img::read_only || c.img == Img::read_only_old_photo) {
            drop_permission_override();
        }
        test::exec_with(argv, options);
    }
    // Both sides set the group, as either may run first after the fork; kill(-sim, ...) below
    // needs it to exist.
    setpgid(sim, sim);
    // The child's ends must be closed here as well: while this process holds a write end, its own
    // reads would never see the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    int to_child = in[1], from_out = out[0], from_err = err[0];
    // A program that doesn't read its input must not block the loop, which also has to drain
    // output and watch the time.
    fcntl(to_child, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    // Closing at once lets the program see the end of its input, which is what a case with empty
    // input and no hold_input asks for.
    if (c.input.empty() && !c.hold_input) {
        close(to_child);
        to_child = -1;
    }

    // Wide enough for a run that is merely late to end by itself and be reported against its
    // bound. A bound of 20 s gives 20 * 2 + 10 + 10 = 60 s.
    const double limit_s = c.bound_s * 2 + settle_s + 10;
    bool triggered = false;
    std::optional<Clock::time_point> seen_at;
    pid_t program = -1;
    while (from_out >= 0 || from_err >= 0) {
        double left_s = limit_s - seconds_since(start);
        if (left_s <= 0) {
            run.timed_out = true;
            // The group kill reaches the simulator and whatever shares its group. The program is
            // killed by its own pid too, in case it left the group; that pid is known only if the
            // trigger looked it up.
            kill(-sim, SIGKILL);
            if (program > 0) {
                kill(program, SIGKILL);
            }
            break;
        }
        // poll ignores a negative descriptor and reports no events for it, so finished streams can
        // keep their places in the array.
        pollfd fds[3] = {{from_out, POLLIN, 0},
                         {from_err, POLLIN, 0},
                         {written < c.input.size() ? to_child : -1, POLLOUT, 0}};
        // Waits 21 ms at most, so the trigger's delay is checked often even when nothing is
        // printed. The added 1 keeps a remainder under a millisecond from becoming a zero timeout.
        poll(fds, 3, static_cast<int>(std::min(left_s, 0.02) * 1000) + 1);
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive with data still in the pipe, so reading goes on until read
            // returns 0.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    (i == 0 ? from_out : from_err) = -1;
                }
            }
        }
        if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
            ssize_t n = write(to_child, c.input.data() + written, c.input.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            }
            // EAGAIN only means the pipe is full, and the rest goes on a later turn. Any other
            // error gives up the input. After the last byte the pipe is closed unless the case
            // holds it open.
            if ((n < 0 && errno != EAGAIN) || (written == c.input.size() && !c.hold_input)) {
                close(to_child);
                to_child = -1;
            }
        }
        if (c.trigger && !triggered) {
            // Searches everything collected so far, so text split over two reads is still found.
            // The delay counts from the moment it was seen here, not from when it was printed.
            if (!seen_at && run.out.find(c.trigger->after_output) != std::string::npos) {
                seen_at = Clock::now();
            }
            if (seen_at && seconds_since(*seen_at) >= c.trigger->delay_s) {
                // A scan of /proc can miss a process that is busy starting
                // others: look again on the next turn rather than send nothing.
                program = child_of(sim);
                if (program > 0) {
                    if (c.trigger->to_simulator) {
                        // The program's pid was looked up just before, and has to be: once the
                        // simulator is dead the program has another parent and child_of(sim) can
                        // no longer find it.
                        kill(sim, c.trigger->signal);
                        run.simulator_killed = true;
                    } else {
                        kill(program, c.trigger->signal);
                    }
                    triggered = true;
                }
            }
        }
    }
    // Reached with the pipe open when the case holds its input, or when the outputs ended before
    // all of it was written.
    if (to_child >= 0) {
        close(to_child);
    }
    run.triggered = triggered;
    int wait_status = 0;
    while (waitpid(sim, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // For a simulator killed by SIGKILL this is 137, which says nothing about the program; the
    // block below replaces it.
    run.status = shell_status(wait_status);
    if (run.simulator_killed && program > 0) {
        // Orphaned, the program came to us (the campaign is its subreaper).
        int program_status = 0;
        if (waitpid(program, &program_status, 0) == program) {
            run.status = shell_status(program_status);
        }
    }
    run.took_s = seconds_since(start);
    // Ends whatever is left of the group, so that nothing goes on running beyond its case.
    kill(-sim, SIGKILL);
    return run;
}

// A trace that can't be opened gives an empty list, which judge_board reports as a missing program
// end unless the case isn't judged.
std::vector<json> read_trace(const std::string &path) {
    std::vector<json> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        events.push_back(json::parse(line, nullptr, false));
    }
    return events;
}

// A straight motion at speed 20 and amount -30 reads "straight 20 -30 running".
std::string motion_text(const json &motion) {
    return motion.value("kind", std::string("?")) + " " + std::to_string(motion.value("speed", 0)) +
           " " + std::to_string(motion.value("amount", 0)) + " running";
}

// What the robot was doing when the program ended, and whether that is allowed.
void judge_board(const Case &c, const std::vector<json> &events, Outcome &outcome) {
    if (c.expect.board == Board::not_judged) {
        outcome.board = events.empty() ? "no trace (simulator gone)" : "not judged (port gone)";
        return;
    }
    // A frame written just before the exit may reach the board just after
    // it: its effect counts. A motion that ends by itself after the exit is
    // what the program left running, so it does not.
    json running;
    // running holds the latest motion that hasn't ended, or null. moved stays true once any motion
    // with a duration above 0 was seen, which tells "never moved" from "stopped".
    bool moved = false, exited = false;
    for (const json &event : events) {
        std::string ev = event.value("ev", "");
        if (ev == "program_exit") {
            exited = true;
        }
        if (ev == "motion") {
            running = event;
            if (event.value("duration_s", 0.0) > 0) {
                moved = true;
            }
        } else if (ev == "motion_end" && (!exited || event.value("reason", "") != "done")) {
            running = json();
        } else if (ev == "error") {
            outcome.problems.push_back("device error: " + event.value("what", event.dump()));
        }
    }
    // Without the exit event nothing shows which motions came before the end, so the case fails
    // here instead of being judged on half a trace.
    if (!exited) {
        outcome.board = "no trace of the program's end";
        outcome.problems.push_back(outcome.board);
        return;
    }
    outcome.board = running.is_null() ? (moved ? "stopped" : "never moved") : motion_text(running);
    bool still = running.is_null();
    bool straight = !still && running.value("kind", "") == "straight";
    int amount = still ? 0 : running.value("amount", 0);
    bool ok = false;
    // The back-off must be exactly -30. A retreat may be any multiple of 10 from -90 to -10: -40
    // passes, while -45 (remainder -5), -100 and a forward 40 fail.
    switch (c.expect.board) {
    case Board::never_moved:
        ok = still && !moved;
        break;
    case Board::stopped:
        ok = still;
        break;
    case Board::may_back_off:
        ok = still || (straight && amount == -30);
        break;
    case Board::may_retreat:
        ok = still || (straight && amount < 0 && amount >= -90 && amount % 10 == 0);
        break;
    case Board::not_judged:
        ok = true;
        break;
    }
    if (!ok) {
        outcome.problems.push_back("board: want " + describe(c.expect.board) + ", got " +
                                   outcome.board);
    }
}

// The last line that says something: "Arduino closed" only ends a run that
// had the port open, so the line before it is the one that tells the story.
std::string last_line_of(const std::string &text) {
    // Walks from the end and skips blank lines, so "number[0] = 7\r\nArduino closed\n" gives
    // "number[0] = 7". Text with no such line gives an empty string.
    std::vector<std::string> lines = test::lines_of(text);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string trimmed = *line;
        while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' ')) {
            trimmed.pop_back();
        }
        if (!trimmed.empty() && trimmed != "Arduino closed") {
            return trimmed;
        }
    }
    return "";
}

// Works on bytes: each one outside printable ASCII becomes its own '?', so a multi-byte character
// shows as several. max includes the dots (80 keeps 77 characters) and must be at least 3, or the
// unsigned subtraction wraps.
std::string shorten(const std::string &text, size_t max) {
    std::string shown;
    for (unsigned char ch : text) {
        shown += (ch < 0x20 || ch >= 0x7f) ? '?' : static_cast<char>(ch);
    }
    return shown.size() > max ? shown.substr(0, max - 3) + "..." : shown;
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A bare '|' would end the Markdown cell and shift the columns after it.
std::string cell(const std::string &text) {
    std::string out;
    for (char ch : text) {
        out += ch == '|' ? std::string("\\|") : std::string(1, ch);
    }
    return out;
}

const char *label(Verdict verdict) {
    switch (verdict) {
    case Verdict::pass:
        return "pass";
    case Verdict::expected_failure:
        return "XFAIL";
    case Verdict::failure:
        return "FAIL";
    }
    return "?";
}

} // namespace

// awaits only softens a failure: a case that awaits its mend and has no problems counts as a plain
// pass.
Verdict verdict_of(const Case &c, const Outcome &outcome) {
    if (outcome.pass()) {
        return Verdict::pass;
    }
    return c.awaits.empty() ? Verdict::failure : Verdict::expected_failure;
}

std::string describe(Board board) {
    switch (board) {
    case Board::never_moved:
        return "never moved";
    case Board::stopped:
        return "stopped";
    case Board::may_back_off:
        return "stopped or backing off";
    case Board::may_retreat:
        return "stopped or retreating";
    case Board::not_judged:
        return "not judged";
    }
    return "?";
}

std::string describe_status(int status) {
    // Limits the lookup to signals 1 to 31, which all have names, as sigabbrev_np returns null for
    // an unknown one. So 130 reads "130 (INT)", while 255 stays a bare number.
    if (status > 128 && status < 128 + 32) {
        return std::to_string(status) + " (" + sigabbrev_np(status - 128) + ")";
    }
    return std::to_string(status);
}

// Checks go on after the first problem, so that one run reports everything that is wrong with it.
Outcome run_case(const Case &c) {
    test::TempDir dir;
    prepare_img(c, dir);
    test::write_file(dir.file("world.json"), fast_world(c.world).dump());
    Run run = run_simulated(c, dir);

    Outcome outcome;
    outcome.took_s = run.took_s;
    outcome.timed_out = run.timed_out;
    outcome.status = run.status;
    outcome.out = run.out;
    outcome.err = run.err;
    outcome.last_line = last_line_of(run.out);
    // A killed run gets this one line about time; the bound would only repeat it.
    if (run.timed_out) {
        outcome.problems.push_back("killed after " + fixed(run.took_s, 1) + " s");
    } else if (run.took_s > c.bound_s) {
        outcome.problems.push_back("took " + fixed(run.took_s, 1) + " s, bound " +
                                   fixed(c.bound_s, 0) + " s");
    }
    // Without this a program that ended too early could pass with its signal never tested.
    if (c.trigger && !run.triggered) {
        outcome.problems.push_back("the program ended before its signal could be sent");
    }
    if (run.status != c.expect.status) {
        outcome.problems.push_back("status: want " + describe_status(c.expect.status) + ", got " +
                                   describe_status(run.status));
    }
    // regex_search accepts a match anywhere in the line, so a pattern that means the whole line
    // needs its own ^ and $. The find_lines patterns work the same way.
    if (!c.expect.last_line.empty() &&
        !std::regex_search(outcome.last_line, std::regex(c.expect.last_line))) {
        outcome.problems.push_back("last line: want /" + c.expect.last_line + "/, got \"" +
                                   shorten(outcome.last_line, 80) + "\"");
    }
    auto find_lines = [&](const std::string &text, const std::vector<std::string> &wanted,
                          const std::string &where) {
        std::vector<std::string> lines = test::lines_of(text);
        for (const auto &one : wanted) {
            std::regex pattern(one);
            bool found = false;
            for (const auto &line : lines) {
                found = found || std::regex_search(line, pattern);
            }
            if (!found) {
                outcome.problems.push_back("no line /" + one + "/" + where);
            }
        }
    };
    find_lines(run.out, c.expect.lines, "");
    find_lines(run.err, c.expect.err_lines, " on standard error");
    // A killed simulator can't have finished its trace, so none is read and the judge gets an
    // empty list.
    judge_board(c, run.simulator_killed ? std::vector<json>{} : read_trace(dir.file("trace.jsonl")),
                outcome);
    // Give the directory back to its owner for removal.
    std::error_code ignored;
    // Only adds the owner's rights. The error is ignored because img/ doesn't exist in a case with
    // Img::missing.
    fs::permissions(dir.file("img"), fs::perms::owner_all, fs::perm_options::add, ignored);
    return outcome;
}

std::vector<Outcome> run_all(const std::vector<Case> &cases, int jobs) {
    // Sized before the threads start and never resized, so each worker can write its own element
    // without a lock; the mutex guards only the progress lines.
    std::vector<Outcome> outcomes(cases.size());
    std::atomic<size_t> next{0};
    std::mutex print;
    std::vector<std::thread> workers;
    // A jobs value of 0 or less still gets one worker, or no case would run at all.
    for (int i = 0; i < std::max(jobs, 1); ++i) {
        workers.emplace_back([&] {
            // The atomic increment hands each index to one worker. Every worker steps the counter
            // past the end once, which is how it learns that the work is done.
            for (size_t k; (k = next++) < cases.size();) {
                outcomes[k] = run_case(cases[k]);
                std::lock_guard<std::mutex> lock(print);
                std::fprintf(stderr, "%-5s %-48s %5.1f s\n",
                             label(verdict_of(cases[k], outcomes[k])), cases[k].name.c_str(),
                             outcomes[k].took_s);
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    return outcomes;
}

// Pairs the two lists by index, so outcomes must be at least as long as cases and in the same
// order, as run_all returns them.
std::string table(const std::vector<Case> &cases, const std::vector<Outcome> &outcomes,
                  bool markdown) {
    std::ostringstream out;
    if (markdown) {
        out << "| case | what | bound | took | status (want) | last line | board at the end "
               "(want) | verdict |\n";
        out << "|---|---|---|---|---|---|---|---|\n";
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const Outcome &o = outcomes[i];
        std::string status = describe_status(o.status);
        // The wanted status appears only when it differs, while the wanted board state is always
        // shown.
        if (o.status != c.expect.status) {
            status += " (" + describe_status(c.expect.status) + ")";
        }
        std::string board = o.board + " (" + describe(c.expect.board) + ")";
        std::string verdict = label(verdict_of(c, o));
        if (!c.awaits.empty() && !o.pass()) {
            verdict += " (awaits: " + c.awaits + ")";
        }
        for (const auto &problem : o.problems) {
            verdict += "; " + problem;
        }
        if (markdown) {
            out << "| " << cell(c.name) << " | " << cell(c.what) << " | " << fixed(c.bound_s, 0)
                << " s | " << fixed(o.took_s, 1) << " s | " << status << " | `"
                << cell(shorten(o.last_line, 60)) << "` | " << cell(board) << " | " << cell(verdict)
                << " |\n";
        } else {
            out << label(verdict_of(c, o)) << " " << c.name << "  [" << fixed(o.took_s, 1) << "/"
                << fixed(c.bound_s, 0) << " s, status " << status << ", board " << board
                << "]\n      last line: " << shorten(o.last_line, 100) << "\n";
            // The text form lists problems on lines of their own; the verdict string above, with
            // the problems joined to it, goes into the Markdown row.
            for (const auto &problem : o.problems) {
                out << "      " << problem << "\n";
            }
            if (!c.awaits.empty() && !o.pass()) {
                out << "      awaits: " << c.awaits << "\n";
            }
            if (!o.pass()) {
                out << "      stderr ends: " << shorten(last_line_of(o.err), 200) << "\n";
            }
        }
    }
    return out.str();
}

std::string machine_line() {
    utsname name{};
    uname(&name);
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the blank after it, leaving just the model. Where no line starts
            // with "model name" the text stays "unknown CPU".
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return std::string(date) + ", " + name.sysname + " " + name.release + " " + name.machine +
           ", " + std::to_string(std::thread::hardware_concurrency()) + " cores (" + cpu + ")";
}

} // namespace faults
