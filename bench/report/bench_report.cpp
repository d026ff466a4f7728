// `make bench`: runs every benchmark of the project once, side by side with
// its floor or peer, and prints one table; with --out FILE it also writes
// that table, the machine it ran on and how each figure is measured, as
// Markdown. Times are the fastest of repetitions run interleaved, so that a
// change of load on a shared machine hits both sides of a ratio alike;
// instruction counts (valgrind's callgrind) stand beside the times that must
// be stable.
//
// `bench_report --peak-rss FILE -- PROGRAM [ARGS...]` runs PROGRAM with this
// process's standard streams and writes its peak resident memory (kB) to
// FILE: robot_sim runs it in place of the program it measures.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Both directories are set by the build. They need to be absolute: run() changes directory before
// execvp when a cwd is given, and a relative path would then be looked up from there.
const std::string kBin = ROBOT_BIN_DIR;
const std::string kBench = ROBOT_BENCH_DIR;

struct Run {
    std::string out;
    std::string err;
    int status = -1;    // exit status, or 128 + signal
    double wall_s = 0;  // from fork to exit
    long maxrss_kb = 0; // the child's peak (its own children folded in)
    long hwm_kb = 0;    // the child's own peak, sampled while it ran
};

// An empty input means the child's stdin is closed at once, and an empty cwd leaves it in this
// process's directory. The env pairs are set in the child alone.
struct RunOptions {
    std::string input;
    std::string cwd;
    std::vector<std::pair<std::string, std::string>> env;
    // Turns on reading the child's VmHWM from /proc while it runs, and with it the shorter poll
    // interval.
    bool sample_hwm = false;
    int timeout_s = 300;
};

RunOptions in_dir(const std::string &cwd, const std::string &input) {
    RunOptions options;
    options.cwd = cwd;
    options.input = input;
    return options;
}

// Doubles the default limit of 300 s, for the runs under valgrind and for the peer reader.
RunOptions long_run() {
    RunOptions options;
    options.timeout_s = 600;
    return options;
}

// Finds the line "FIELD:" in /proc/PID/status and returns its number. The colon check stops a
// field name from matching a longer one that starts alike. Gives 0 when the process is gone or the
// field is absent, as it is for a zombie, so callers take a maximum and a late 0 does no harm.
long status_field_kb(pid_t pid, const char *field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::atol(line.c_str() + length + 1);
        }
    }
    return 0;
}

// Runs argv to its end (killed after the time-out), its input written and
// closed, its output gathered.
Run run(const std::vector<std::string> &argv, const RunOptions &options = {}) {
    // Three pipes, one per standard stream; index 0 is the read end, index 1 the write end.
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The originals are closed once dup2 has copied them. If the child kept in[1] open, its
        // own stdin would not reach end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            // _exit skips the atexit handlers and stdio flush that belong to the parent. 126
            // stands for a failed chdir, 127 further down for a failed exec, so callers see either
            // as a non-zero status.
            _exit(126);
        }
        for (const auto &[name, value] : options.env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char *> args;
        for (const std::string &arg : argv) {
            args.push_back(const_cast<char *>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent drops the child's ends. While it held out[1] or err[1] itself, the reads below
    // would not see end of file and the loop would not finish.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child that exits without reading its input would otherwise end this process with SIGPIPE;
    // when ignored, the write fails with EPIPE and is just reported.
    signal(SIGPIPE, SIG_IGN);
    // The input goes out in one write before any output is read, which suits the few bytes passed
    // here, such as "50\n".
    if (!options.input.empty() && write(in[1], options.input.data(), options.input.size()) < 0) {
        std::perror("write");
    }
    // Closing the write end gives the child end of file after its input.
    close(in[1]);
    Run result;
    std::string *sinks[] = {&result.out, &result.err};
    pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    auto deadline = start + std::chrono::seconds(options.timeout_s);
    // Runs until both streams have reached end of file, not until the child exits, so output still
    // in the pipes is gathered before wait4.
    while (open_fds > 0) {
        if (options.sample_hwm) {
            result.hwm_kb = std::max(result.hwm_kb, status_field_kb(pid, "VmHWM"));
        }
        // Past the deadline the kill closes the child's ends of the pipes; the loop then drains
        // what is left and ends by the usual way. The signal shows as status 128 + 9 = 137.
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
        }
        // The timeout bounds how late the deadline check or the next memory sample comes: 5 ms
        // when sampling, 100 ms otherwise.
        if (poll(fds, 2, options.sample_hwm ? 5 : 100) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; i++) {
            // POLLHUP counts as readable too: a closed pipe may report it alone, and read must
            // then be called to get the 0 that marks the end.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[65536];
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, size_t(n));
                } else {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so a finished stream keeps its slot and the
                    // index still matches sinks.
                    fds[i].fd = -1;
                    open_fds--;
                }
            }
        }
    }
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and gives its resource usage; ru_maxrss is in kB on Linux. The
    // wall time is taken after it, so it includes the exit.
    wait4(pid, &status, 0, &usage);
    result.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    result.maxrss_kb = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Forks PROGRAM on the inherited streams and samples /proc until it ends. FILE gets one line of
// four numbers in kB: kernel peak, private and file pages at the largest sample, and the last
// high-water mark seen. measure_peak reads them in that order, so the two must change together.
int peak_rss_main(int argc, char **argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: %s --peak-rss FILE -- PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[4], argv + 4);
        _exit(127);
    }
    // The split of the largest sample: private (anonymous) pages are the
    // program's own; file pages are the libraries', shared with every
    // process that maps them.
    // The high-water mark last seen alive leaves out what only the exit adds
    // (the libraries' destructors touching their pages).
    long most = 0, anon = 0, file = 0, hwm = 0;
    int status = 0;
    rusage usage{};
    // With WNOHANG, wait4 returns 0 while the child runs, its pid once it has ended and -1 on
    // error, so the loop stops in both later cases.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        hwm = std::max(hwm, status_field_kb(pid, "VmHWM"));
        long rss = status_field_kb(pid, "VmRSS");
        // The split is re-read just when the resident size grows past the earlier samples. Samples
        // of 10, 30 and 20 MB would leave the split of the 30 MB one.
        if (rss > most) {
            most = rss;
            anon = status_field_kb(pid, "RssAnon");
            file = status_field_kb(pid, "RssFile");
        }
        usleep(2000);
    }
    std::ofstream(argv[2]) << usage.ru_maxrss << " " << anon << " " << file << " " << hwm << "\n";
    // Passes the program's status on, so robot_sim sees the same result as if it had run the
    // program directly.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Resolved through /proc because the path is handed to a process started in another directory,
// where a relative argv[0] would not resolve. readlink writes no terminator, hence the explicit
// length.
std::string self_path() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : "bench_report";
}

// Owns a fresh directory and removes it with its contents at the end of the scope. Copying is
// deleted because two owners would remove the same path. Whatever lies inside must be read before
// the object goes.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/bench-report-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = name;
    }
    ~TempDir() { run({"rm", "-rf", path}); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// ---- figures ----

struct Figure {
    std::optional<double> value;
    std::string unit;
};

std::string show(const Figure &f) {
    if (!f.value) {
        return "—";
    }
    char text[64];
    double v = *f.value;
    if (f.unit == "" || f.unit == "libraries" || f.unit == "frames right") {
        std::snprintf(text, sizeof text, "%.0f%s%s", v, f.unit.empty() ? "" : " ", f.unit.c_str());
    } else {
        // Keeps about three significant digits: 123.4 prints as 123, 12.34 as 12.3, 1.234 as 1.23
        // and 0.6076 as 0.608. The counts handled above print whole.
        int digits = v >= 100 ? 0 : v >= 10 ? 1 : v >= 1 ? 2 : 3;
        std::snprintf(text, sizeof text, "%.*f %s", digits, v, f.unit.c_str());
    }
    return text;
}

// A missing count gives an empty cell. 2,345,678 prints as "2.35 M" and 45,600 as "45.6 k".
std::string show_instructions(std::optional<double> count) {
    if (!count) {
        return "";
    }
    char text[32];
    if (*count >= 1e6) {
        std::snprintf(text, sizeof text, "%.2f M", *count / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f k", *count / 1e3);
    }
    return text;
}

// One line of the table: our figure, the floor or peer beside it and, where counted, the
// instructions of both. The constructor's defaults let rows without counts or a note leave the
// last three out.
struct Row {
    Row(std::string what_, Figure ours_, std::string floor_name_, Figure floor_,
        std::optional<double> ours_instructions_ = {},
        std::optional<double> floor_instructions_ = {}, std::string ratio_note_ = "")
        : what(std::move(what_)), ours(std::move(ours_)), floor_name(std::move(floor_name_)),
          floor(std::move(floor_)), ours_instructions(ours_instructions_),
          floor_instructions(floor_instructions_), ratio_note(std::move(ratio_note_)) {}
    std::string what;
    Figure ours;
    std::string floor_name;
    Figure floor;
    std::optional<double> ours_instructions;
    std::optional<double> floor_instructions;
    std::string ratio_note; // instead of a computed ratio
};

// A note wins over the computed ratio. A missing figure or a floor of 0 gives a dash, which also
// keeps the division from being by zero.
std::string ratio_of(const Row &row) {
    if (!row.ratio_note.empty()) {
        return row.ratio_note;
    }
    if (!row.ours.value || !row.floor.value || *row.floor.value == 0) {
        return "—";
    }
    char text[32];
    double ratio = *row.ours.value / *row.floor.value;
    // Two figures that matter even where the ratio is far below 1.
    std::snprintf(text, sizeof text, ratio < 0.1 && ratio > 0 ? "%.2g" : "%.2f", ratio);
    return text;
}

// ---- Google Benchmark ----

// The fastest repetition's real time (ms) and its counters, by name: on a
// shared machine the load only ever adds, so the least is the steadiest.
struct BenchResult {
    double ms = 0;
    std::map<std::string, double> counters;
};

// Runs one benchmark program into a JSON file and reduces its repetitions to the fastest per name.
// An empty map means no usable results; callers look names up through ms_of or count, so the rows
// then show dashes.
std::map<std::string, BenchResult> run_benchmarks(const std::string &program,
                                                  const std::string &filter, int repetitions,
                                                  const std::string &min_time) {
    // The results go to a file: the link's and the pipeline's own lines
    // share standard output.
    TempDir dir;
    // The directory is removed when dir goes out of scope, which is after the file has been
    // parsed.
    std::string file = dir.path + "/results.json";
    Run r = run(
        {kBench + "/" + program, "--benchmark_out=" + file, "--benchmark_out_format=json",
         "--benchmark_filter=" + filter, "--benchmark_repetitions=" + std::to_string(repetitions),
         "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=" + min_time});
    std::map<std::string, BenchResult> results;
    std::ifstream in(file);
    // With exceptions off, a missing or broken file yields a discarded value instead of a throw.
    json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("benchmarks")) {
        std::cerr << program << ": no results (status " << r.status << ")\n" << r.err;
        return results;
    }
    static const std::map<std::string, double> to_ms = {
        {"ns", 1e-6}, {"us", 1e-3}, {"ms", 1.0}, {"s", 1e3}};
    for (const json &b : doc["benchmarks"]) {
        // With repetitions the library also writes mean, median and deviation entries; only the
        // single runs are wanted.
        if (b.value("run_type", "") != "iteration") {
            continue;
        }
        std::string name = b.value("run_name", b.value("name", ""));
        // Brings the benchmark's own unit to milliseconds: 250 with "us" becomes 0.25.
        double ms = b.value("real_time", 0.0) * to_ms.at(b.value("time_unit", "ns"));
        auto found = results.find(name);
        // Keeps the earlier repetition when it was as fast or faster. Otherwise time and counters
        // are replaced together, so the counters belong to the run whose time is shown.
        if (found != results.end() && found->second.ms <= ms) {
            continue;
        }
        BenchResult result;
        result.ms = ms;
        for (const auto &[key, value] : b.items()) {
            // User counters sit beside the library's own numeric fields in the entry, so the known
            // ones are left out by name. For BM_Classify this leaves "digit" and "pixels".
            if (value.is_number() && key != "real_time" && key != "cpu_time" &&
                key != "iterations" && key != "repetitions" && key != "repetition_index" &&
                key != "threads" && key != "family_index" && key != "per_family_instance_index") {
                result.counters[key] = value.get<double>();
            }
        }
        results[name] = result;
    }
    return results;
}

std::optional<double> ms_of(const std::map<std::string, BenchResult> &results,
                            const std::string &name) {
    auto found = results.find(name);
    if (found == results.end()) {
        return std::nullopt;
    }
    return found->second.ms;
}

// ---- callgrind ----

struct Count {
    std::string program;
    std::string name;
    int runs;
};

// Instructions of one run of the case, from `PROGRAM --instructions NAME
// RUNS` under callgrind, counting only the timed calls.
std::optional<double> count_instructions(const Count &c) {
    // The toggle pattern names bench::counted_runs, so renaming that function or its namespace
    // must be matched here. Collection starts switched off, which keeps loading, set-up and the
    // warm-up run out of the total.
    Run r = run({"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                 "--collect-atstart=no", "--toggle-collect=bench::counted_runs*",
                 kBench + "/" + c.program, "--instructions", c.name, std::to_string(c.runs)},
                long_run());
    size_t at = r.err.find("Collected : ");
    if (r.status != 0 || at == std::string::npos) {
        return std::nullopt;
    }
    // "Collected : " is 12 characters long, so the number starts 12 past the match. With 3 runs
    // and 30,000,000 collected, the result is 10,000,000.
    return std::atof(r.err.c_str() + at + 12) / c.runs;
}

// When the program is not installed, the child's exec fails with 127, so this is false.
bool have_valgrind() {
    return run({"valgrind", "--version"}).status == 0;
}

// ---- alignment ----

// Wall time of the alignment and the sleeps it cannot avoid, both from the
// simulator's trace: from the first ranging to the last reading of a ranger
// (the end of the last measurement); 50 ms a ranging, 1 + 50 ms a run-state
// poll, 1 ms after each measurement but the last and at the phase change.
struct Alignment {
    std::optional<double> wall_s;
    std::optional<double> sleeps_s;
    double motion_s = 0;
    int rangings = 0;
    int polls = 0;
};

// Runs align_check under the simulator and rebuilds the alignment's time from the trace. If the
// run failed or the trace lacks a ranging followed by a reading, both times stay empty, though the
// tallies gathered so far are returned.
Alignment measure_alignment() {
    TempDir dir;
    std::string trace = dir.path + "/trace.jsonl";
    Run r = run({kBin + "/robot_sim", "--trace", trace, "--", kBin + "/align_check"},
                in_dir(dir.path, "50\n"));
    Alignment a;
    std::ifstream in(trace);
    std::string line;
    double first = -1, last = -1;
    // The open's own run-state queries come before the first ranging: only
    // the polls inside the alignment count.
    std::vector<double> polls;
    while (std::getline(in, line)) {
        json event = json::parse(line, nullptr, false);
        // A line that is not whole JSON is passed over, not fatal.
        if (event.is_discarded()) {
            continue;
        }
        std::string ev = event.value("ev", "");
        double t = event.value("t", 0.0);
        if (ev == "ranging") {
            a.rangings++;
            if (first < 0) {
                first = t;
            }
        } else if (ev == "i2c" && event.value("op", "") == "read" && event.value("reg", -1) == 2) {
            last = t;
        } else if (ev == "frame_in" && event.value("cmd", 0) == 10) {
            polls.push_back(t);
        } else if (ev == "motion") {
            a.motion_s += event.value("duration_s", 0.0);
        }
    }
    if (r.status != 0 || first < 0 || last < first) {
        std::cerr << "alignment: no usable trace (status " << r.status << ")\n" << r.err;
        return a;
    }
    // The polls are filtered here and not in the loop because the end of the window is known only
    // once the whole trace has been read.
    a.polls = int(std::count_if(polls.begin(), polls.end(),
                                [&](double t) { return t >= first && t <= last; }));
    // A measurement takes two rangings, so 20 rangings are 10 measurements.
    int measurements = a.rangings / 2;
    a.wall_s = last - first;
    // With 20 rangings and 5 polls: 1.000 + 0.255 + 0.009 + 0.001 = 1.265 s.
    a.sleeps_s = 0.050 * a.rangings + 0.051 * a.polls + 0.001 * (measurements - 1) + 0.001;
    return a;
}

// ---- start-up and memory ----

struct Startup {
    std::optional<double> ms;
    long rss_kb = 0;
    int libraries = 0;
};

// With this variable set, the dynamic loader prints the libraries it would map and exits before
// main. It goes into the child's environment, so this process and later runs are not affected.
RunOptions trace_loader() {
    RunOptions options;
    options.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
    return options;
}

int libraries_of(const std::string &program) {
    Run r = run({program}, trace_loader());
    int count = 0;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Counts the "name => path" lines and also the loader's own line, which has a path but no
        // arrow. The kernel's vdso line has neither and is left out.
        if (line.find("=>") != std::string::npos || line.find('/') != std::string::npos) {
            count++;
        }
    }
    return count;
}

// The fastest wall time of each command (by its program) over nine rounds,
// the commands taken in turn within a round, so that a change of the
// machine's load falls on all of them alike.
using Starts = std::map<std::string, double>;

// The result is keyed by argv[0], so two commands with the same program would share one entry. A
// failed start is skipped; a program that fails in all nine rounds has no entry, and start_of then
// gives an empty value.
Starts fastest_starts(const std::vector<std::vector<std::string>> &commands) {
    Starts fastest;
    for (int round = 0; round < 9; round++) {
        for (const auto &argv : commands) {
            Run r = run(argv);
            if (r.status != 0) {
                continue;
            }
            double ms = r.wall_s * 1e3;
            // emplace inserts only when the key is new; otherwise it returns the existing entry,
            // which is lowered to the smaller time.
            auto [at, added] = fastest.emplace(argv[0], ms);
            if (!added) {
                at->second = std::min(at->second, ms);
            }
        }
    }
    return fastest;
}

std::optional<double> start_of(const Starts &starts, const std::string &program) {
    auto found = starts.find(program);
    return found == starts.end() ? std::nullopt : std::optional<double>(found->second);
}

// `PROGRAM --help`: loading, relocation and static set-up, then one message
// and exit; its time from the interleaved rounds.
Startup measure_startup(const std::string &program, const Starts &starts) {
    Startup s;
    for (int i = 0; i < 3; i++) {
        Run r = run({program, "--help"});
        if (r.status != 0) {
            return s;
        }
        s.rss_kb = std::max(s.rss_kb, r.maxrss_kb);
    }
    s.ms = start_of(starts, program);
    s.libraries = libraries_of(program);
    return s;
}

// A program of one line linked with a set of OpenCV's modules
// (opencv_weight_NAME): its start-up from the interleaved rounds, the libraries loaded,
// and its resident, private and file-backed memory as it reports them itself
// (a child's own peak from the kernel also holds what its parent had mapped
// when it forked).
struct Weight {
    std::string linked;
    std::optional<double> ms;
    int libraries = 0;
    long rss_kb = 0, anon_kb = 0, file_kb = 0;
};

std::string weight_program(const std::string &name) {
    return kBench + "/opencv_weight_" + name;
}

Weight measure_weight(const std::string &name, const std::string &linked, const Starts &starts) {
    Weight w;
    w.linked = linked;
    std::string program = weight_program(name);
    Run r = run({program});
    std::istringstream figures(r.out);
    // The program prints three numbers in kB: resident, private and file-backed. If it fails or
    // prints fewer, just the label is kept and the rest reads as not measured.
    if (r.status != 0 || !(figures >> w.rss_kb >> w.anon_kb >> w.file_kb)) {
        return Weight{linked, {}, 0, 0, 0, 0};
    }
    w.ms = start_of(starts, program);
    w.libraries = libraries_of(program);
    return w;
}

std::string weight_table(const std::vector<Weight> &weights) {
    std::ostringstream out;
    out << "| a program of one line, linked with | libraries | start-up | resident | private | "
           "library pages |\n|---|---|---|---|---|---|\n";
    for (const Weight &w : weights) {
        out << "| " << w.linked << " | " << w.libraries << " | " << show({w.ms, "ms"}) << " | "
            << show({w.rss_kb / 1024.0, "MB"}) << " | " << show({w.anon_kb / 1024.0, "MB"}) << " | "
            << show({w.file_kb / 1024.0, "MB"}) << " |\n";
    }
    return out.str();
}

// Peak resident memory of PROGRAM over a run under robot_sim with the
// distance 50 typed, and robot_sim's own.
struct Peak {
    std::optional<double> program_mb;
    std::optional<double> anon_mb; // of the program, at its largest sample
    std::optional<double> file_mb;
    std::optional<double> alive_mb; // the last high-water mark before the exit
    std::optional<double> sim_mb;
};

// Chains three processes: robot_sim starts this same program with --peak-rss, which in turn starts
// and samples PROGRAM. That measures PROGRAM apart from the simulator, and the simulator's own
// peak is sampled from here.
Peak measure_peak(const std::string &program) {
    TempDir dir;
    // The program runs with the temporary directory as its working directory, so the img directory
    // made here is the one it finds under that relative name.
    mkdir((dir.path + "/img").c_str(), 0755);
    std::string file = dir.path + "/peak";
    RunOptions options = in_dir(dir.path, "50\n");
    // The kernel's maximum for robot_sim would fold in the children it waited for, so its own peak
    // has to come from samples of its VmHWM.
    options.sample_hwm = true;
    Run r =
        run({kBin + "/robot_sim", "--", self_path(), "--peak-rss", file, "--", program}, options);
    Peak p;
    std::ifstream in(file);
    long kb = 0, anon = 0, file_kb = 0, alive = 0;
    // The file counts only if the run succeeded and all four numbers were read; otherwise the
    // program's figures stay empty. The simulator's figure below does not depend on it.
    if (r.status == 0 && (in >> kb >> anon >> file_kb >> alive)) {
        p.program_mb = kb / 1024.0;
        p.anon_mb = anon / 1024.0;
        p.file_mb = file_kb / 1024.0;
        p.alive_mb = alive / 1024.0;
    }
    if (r.hwm_kb > 0) {
        p.sim_mb = r.hwm_kb / 1024.0;
    }
    return p;
}

// The libraries each OpenCV module of PROGRAM brings with it.
std::vector<std::pair<std::string, int>> opencv_weights(const std::string &program) {
    std::vector<std::pair<std::string, int>> weights;
    Run r = run({"ldd", program});
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t arrow = line.find("=> ");
        if (line.find("libopencv_") == std::string::npos || arrow == std::string::npos) {
            continue;
        }
        // Cuts the path out of "NAME => PATH (ADDRESS)": it starts 3 past the arrow, and the
        // length is the distance from there to " (".
        std::string path = line.substr(arrow + 3, line.find(" (") - arrow - 3);
        Run deps = run({"ldd", path});
        // Starts at 1 for the module itself and adds one per line that ldd prints for it.
        int count = 1;
        for (char c : deps.out) {
            count += c == '\n';
        }
        std::string name = path.substr(path.rfind('/') + 1);
        // Drops the version: libopencv_core.so.4 becomes libopencv_core.
        weights.push_back({name.substr(0, name.find(".so")), count});
    }
    return weights;
}

// ---- the peer reader ----

struct Peer {
    bool ran = false;
    json result;
};

// A peer that was not built is skipped silently, since it is optional; one that ran but failed is
// reported on stderr. Either way ran stays false and the table leaves its rows out.
Peer measure_peer() {
    Peer p;
    std::string program = kBench + "/bench_tesseract";
    if (access(program.c_str(), X_OK) != 0) {
        return p;
    }
    Run r = run({program}, long_run());
    json doc = json::parse(r.out, nullptr, false);
    if (r.status == 0 && !doc.is_discarded()) {
        p.ran = true;
        p.result = doc;
    } else {
        std::cerr << "bench_tesseract: status " << r.status << "\n" << r.err;
    }
    return p;
}

// ---- the report ----

std::string first_line_of(const std::string &path, const std::string &key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            size_t colon = line.find(':');
            // Skips the colon and the blank after it, so "model name : X" gives "X".
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

// The load average is read when this is called, so main calls it before starting any benchmark;
// later it would show this program's own load.
std::string machine() {
    utsname u{};
    uname(&u);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s, %ld cores online, %s %s %s; load average at the start %.1f; build %s, "
                  "OpenCV %s",
                  first_line_of("/proc/cpuinfo", "model name").c_str(),
                  sysconf(_SC_NPROCESSORS_ONLN), u.sysname, u.release, u.machine, load[0],
                  ROBOT_BUILD_TYPE, ROBOT_OPENCV_VERSION);
    return text;
}

// The header and the cells below must keep the same order and number of columns. A row's ratio is
// worked out here, at print time, from its two figures.
std::string table(const std::vector<Row> &rows) {
    std::ostringstream out;
    out << "| what | ours | floor or peer | its figure | ratio | instructions, ours | "
           "instructions, floor |\n|---|---|---|---|---|---|---|\n";
    for (const Row &row : rows) {
        out << "| " << row.what << " | " << show(row.ours) << " | " << row.floor_name << " | "
            << show(row.floor) << " | " << ratio_of(row) << " | "
            << show_instructions(row.ours_instructions) << " | "
            << show_instructions(row.floor_instructions) << " |\n";
    }
    return out.str();
}

// Goes into the --out file as it stands. Its numbers are typed by hand: the nine start-up rounds,
// the 2 ms and 5 ms sampling and the list of contour steps repeat what the code does, so a change
// there needs one here too.
const char *kHow = R"(## How each figure is measured

Every benchmark time is the fastest of several repetitions (Google
Benchmark, run interleaved at random, so that a change in the machine's
load falls on both sides of a ratio alike; on a shared machine load only
ever adds time); each instruction count is one run of the same code
under `valgrind --tool=callgrind`, counting only the timed calls, with
OpenCV on one thread so that nothing escapes the count. On a noisy machine
judge a change by its instructions; the times say what it costs here.

- **Run-state query**: `bench_link`, `BM_RunStateQuery`: a whole
  `request_get_runmode` against the simulated board on a pseudo-terminal,
  less its 50 ms pause. Floor: the 7 bytes of the reply at 115 200 baud with
  10 bits a byte on a real line (0.61 ms), which the pseudo-terminal does not
  pay.
- **Alignment**: `align_check` under `robot_sim` with 50 typed, in the
  built-in world (80 cm out, 15° off square). From the simulator's trace:
  from the first ranging to the last ranger reading. Floor: the sleeps the
  alignment owes for what it did, counted in the same trace: 50 ms a ranging,
  1 + 50 ms a run-state poll, 1 ms between measurements and at the phase
  change. The simulated motion happens during the polls, so their count
  already holds it; its total is given beside.
- **Detection compute**: `bench_detect`: `number_detect` at 68 cm on the
  simulator's frame of the wall "7 3" seen square (camera noise 4, blur 1),
  with 3 × 3 px specks added until the frame holds N contours. The program
  stands in for the capture, `cv::imread` and `cv::imwrite` (the frame comes
  from memory, the writes go nowhere: those are the JPEG rows), standard
  output goes to /dev/null, line-buffered as `align_read_run` has it, and the
  key waits find their input at its end. Floor: OpenCV's own calls for the
  same steps on the same frame and nothing else: the grey, blurred and
  thresholded images, the contour search on a deep copy, the rectangles, the
  label image with one white outline per contour and a green one per
  region of a digit's size, and the region views.
- **Rectangle sort**: `bench_detect`, `BM_SortRects` and
  `BM_ExchangeSort`: `number_sort_rects` (a stable merge sort) and the
  exchange sort whose order it keeps, step for step as the detection once
  ran it, each on a fresh copy of the same frame's rectangles in the
  contour search's order.
- **JPEG**: `bench_codec`: `cv::imread` of a 640 × 480 camera frame from a
  file in /tmp (in the page cache) and `cv::imwrite` of the same frame: the
  library's codec, which the pipeline calls once to read its capture and
  six times or more to write its files; no floor of ours.
- **Classifier**: `bench_codec`: `number_search` on the 7 of the same frame
  at 68 cm (a region of 37 668 px), its picture written to /dev/null. Floor:
  the nine probes the decision needs, without the picture and the feature
  line.
- **Start-up**: `PROGRAM --help`, which loads the program and all it links,
  runs the static set-up, prints one message and exits: the fastest wall time
  of nine rounds in which every program of the start-up rows (the floors
  too) starts once in turn, and the peak resident memory the kernel gives
  for it (which
  also holds the little that `bench_report` had mapped when it forked).
  Libraries: what the dynamic loader maps before `main`
  (`LD_TRACE_LOADED_OBJECTS`, as `ldd` does). Floors: the program of one
  line with the same OpenCV modules (see the start-up floors), and for
  `align_read_run` also `align_check`, the same robot library without
  vision.
- **Peak resident memory**: `align_read_run` (and `align_check`) under
  `robot_sim` with 50 typed, measured by the kernel at its exit
  (`getrusage`), and its own high-water mark (`VmHWM`) as last seen alive,
  sampled every 2 ms, which leaves out what its exit adds; the split into
  private and file pages is that of its largest sample; `robot_sim`'s own by sampling its `VmHWM` every 5 ms over
  the same run.
- **Peer reader**: `bench_tesseract` (built where `libtesseract-dev` and
  `libfreetype-dev` are installed, which `make bench` does). Frames: the
  simulator's camera at 50, 60, 75, 100 and 150 cm, −10°, 0° and 10°,
  camera noise 0 and 4 (30 frames, rendered as the reading map renders
  them), and the same digits printed in DejaVu Sans Bold at the size the
  camera sees them from those distances, square on, blurred and noisy as
  the camera is (10 frames). Both readers get each frame from memory and
  are timed once per frame. Ours: `number_detect` as in the detection
  rows, its files going nowhere (on the robot its JPEG files add the JPEG
  rows' times: the read back and six writes or more). Tesseract's API: the
  grey frame, the LSTM model loaded once, sparse text, digits only
  (`tessedit_char_whitelist`), the leftmost digit by its symbol's box. The
  `tesseract` command: the frame saved as a grey PGM and `tesseract FRAME
  stdout --psm 11 -c tessedit_char_whitelist=0123456789 tsv`, the model
  loaded at every run, as a user would run it.
- **Start-up floors**: the programs of one line of the account below,
  linked with the same OpenCV modules as the program and calling none of
  them; "after one `cv::imencode`" is the same program once the library's
  codec list is built, as the pipeline's first read builds it.
)";

} // namespace

int main(int argc, char **argv) {
    // Checked before the ordinary options, whose loop would reject --peak-rss with the usage
    // message.
    if (argc > 1 && std::strcmp(argv[1], "--peak-rss") == 0) {
        return peak_rss_main(argc, argv);
    }
    std::string out_path;
    std::string min_time = "0.1";
    int repetitions = 9;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out_path = argv[++i];
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            // Shorter and fewer repetitions: the run ends sooner, but the fastest of 3 is less
            // steady than the fastest of 9.
            min_time = "0.05";
            repetitions = 3;
        } else {
            std::fprintf(stderr, "usage: %s [--out FILE] [--quick]\n", argv[0]);
            return 2;
        }
    }
    std::string where = machine();
    std::cerr << "bench_report: " << where << "\n";

    // The instruction counts run beside the timed runs, which are far
    // longer; three at a time keeps within a shared machine's share.
    std::vector<Count> counts = {{"bench_codec", "jpeg_read", 3},
                                 {"bench_codec", "jpeg_write", 3},
                                 {"bench_codec", "classify", 20},
                                 {"bench_codec", "probes", 1000}};
    // These must match the counts that bench_detect registers: they form case names such as
    // "detect/100" and benchmark names such as "BM_DetectCompute/100". One that it lacks would
    // leave its cells without a figure.
    const int contours[] = {5, 100, 1000, 3000, 10000};
    for (int n : contours) {
        counts.push_back({"bench_detect", "detect/" + std::to_string(n), 3});
        counts.push_back({"bench_detect", "library/" + std::to_string(n), 3});
    }
    std::map<std::string, std::optional<double>> instructions;
    if (have_valgrind()) {
        std::cerr << "bench_report: instruction counts under callgrind\n";
        // There are 14 jobs, 4 from the codec and 10 from the detection, so they go in five
        // batches, the last of two.
        for (size_t i = 0; i < counts.size(); i += 3) {
            std::vector<std::future<std::optional<double>>> batch;
            for (size_t j = i; j < std::min(counts.size(), i + 3); j++) {
                batch.push_back(std::async(std::launch::async, count_instructions, counts[j]));
            }
            for (size_t j = i; j < std::min(counts.size(), i + 3); j++) {
                // get() waits for the job, so a batch is finished before the next starts. The map
                // is filled from this thread alone and needs no lock.
                instructions[counts[j].name] = batch[j - i].get();
            }
        }
    } else {
        std::cerr << "bench_report: no valgrind, no instruction counts\n";
    }

    std::cerr << "bench_report: timings\n";
    // One repetition here: the benchmark fixes its own 40 iterations and averages its counter over
    // them.
    auto link = run_benchmarks("bench_link", "BM_RunStateQuery", 1, min_time);
    auto detect = run_benchmarks("bench_detect", ".", repetitions, min_time);
    auto codec = run_benchmarks("bench_codec", ".", repetitions, min_time);
    std::cerr << "bench_report: alignment, start-up, memory\n";
    Alignment alignment = measure_alignment();
    // The first name completes the program's file name and is the key into weights; the second is
    // the label printed in the report.
    const std::pair<const char *, const char *> weight_sets[] = {
        {"core", "core"},
        {"imgproc", "core, imgproc"},
        {"imgcodecs", "core, imgproc, imgcodecs (as `robot_sim`)"},
        {"imgcodecs_codecs", "the same, after one `cv::imencode`"},
        {"highgui", "the same and highgui"},
        {"videoio", "the same and videoio (no highgui)"},
        {"all", "all five (as `align_read_run`)"},
        {"all_codecs", "all five, after one `cv::imencode`"}};
    // The floors start in the same rounds as the programs they are compared with, so both sides
    // see the same load.
    std::vector<std::vector<std::string>> start_commands = {{kBin + "/align_read_run", "--help"},
                                                            {kBin + "/align_check", "--help"},
                                                            {kBin + "/robot_sim", "--help"}};
    for (const auto &set : weight_sets) {
        start_commands.push_back({weight_program(set.first)});
    }
    Starts starts = fastest_starts(start_commands);
    Startup read_run = measure_startup(kBin + "/align_read_run", starts);
    Startup check = measure_startup(kBin + "/align_check", starts);
    Startup sim = measure_startup(kBin + "/robot_sim", starts);
    std::map<std::string, Weight> weights;
    for (const auto &[name, linked] : weight_sets) {
        // Later lookups by "all", "imgcodecs" and "all_codecs" use operator[], which would quietly
        // create an empty Weight for a key not in weight_sets.
        weights[name] = measure_weight(name, linked, starts);
    }
    Peak read_run_peak = measure_peak(kBin + "/align_read_run");
    Peak check_peak = measure_peak(kBin + "/align_check");
    std::cerr << "bench_report: the peer reader\n";
    Peer peer = measure_peer();

    std::vector<Row> rows;
    std::optional<double> beyond;
    // The library appends the fixed iteration count to the name, so this key must follow the
    // Iterations(40) in bench_link. Without the entry, beyond stays empty and the row shows a
    // dash.
    if (link.count("BM_RunStateQuery/iterations:40")) {
        beyond = link["BM_RunStateQuery/iterations:40"].counters["beyond_pause_ms"];
    }
    rows.push_back({"run-state query beyond its 50 ms pause",
                    {beyond, "ms"},
                    "7 bytes at 115 200 baud",
                    {7 * 10 / 115200.0 * 1e3, "ms"}});
    rows.push_back({"`align_check` alignment wall time",
                    {alignment.wall_s, "s"},
                    "its sleeps: " + std::to_string(alignment.rangings) + " rangings, " +
                        std::to_string(alignment.polls) + " polls",
                    {alignment.sleeps_s, "s"}});
    // A count that was not taken is an empty optional in the map, or is created as one by
    // operator[], and prints as a blank cell.
    for (int n : contours) {
        std::string arg = std::to_string(n);
        rows.push_back({"detection compute, " + arg + " contours",
                        {ms_of(detect, "BM_DetectCompute/" + arg), "ms"},
                        "OpenCV's calls",
                        {ms_of(detect, "BM_LibraryCalls/" + arg), "ms"},
                        instructions["detect/" + arg],
                        instructions["library/" + arg]});
    }
    // Scales milliseconds to microseconds, 0.012 to 12, and passes an empty value through so that
    // it still prints as a dash.
    auto us = [](std::optional<double> ms) {
        return ms ? std::optional<double>(*ms * 1e3) : std::nullopt;
    };
    for (int n : contours) {
        std::string arg = std::to_string(n);
        rows.push_back({"  of which the rectangle sort, " + arg + " contours",
                        {us(ms_of(detect, "BM_SortRects/" + arg)), "µs"},
                        "the step-by-step exchange sort",
                        {us(ms_of(detect, "BM_ExchangeSort/" + arg)), "µs"}});
    }
    rows.push_back({"JPEG read, 640 × 480 colour",
                    {ms_of(codec, "BM_JpegRead"), "ms"},
                    "(the library's codec)",
                    {},
                    instructions["jpeg_read"],
                    {},
                    "—"});
    rows.push_back({"JPEG write, 640 × 480 colour",
                    {ms_of(codec, "BM_JpegWrite"), "ms"},
                    "(the library's codec)",
                    {},
                    instructions["jpeg_write"],
                    {},
                    "—"});
    rows.push_back({"classifier, one region, picture to /dev/null",
                    {us(ms_of(codec, "BM_Classify")), "µs"},
                    "its nine probes alone",
                    {us(ms_of(codec, "BM_Probes")), "µs"},
                    instructions["classify"],
                    instructions["probes"]});
    const Weight &five = weights["all"];
    const Weight &sim_set = weights["imgcodecs"];
    // 0 kB means the weight program failed, so it becomes an empty value and not a figure of 0 MB.
    auto mb = [](long kb) { return kb > 0 ? std::optional<double>(kb / 1024.0) : std::nullopt; };
    // The 50 ms here and the 60 MB below are targets, not measurements: a ratio under 1 means the
    // goal is met.
    rows.push_back({"`align_read_run` start-up", {read_run.ms, "ms"}, "goal", {50.0, "ms"}});
    rows.push_back({"  its floor: one line, its five OpenCV modules",
                    {read_run.ms, "ms"},
                    "start-up",
                    {five.ms, "ms"}});
    rows.push_back(
        {"  without OpenCV: `align_check`", {read_run.ms, "ms"}, "start-up", {check.ms, "ms"}});
    rows.push_back({"`align_read_run` shared libraries loaded",
                    {double(read_run.libraries), "libraries"},
                    "one line, its five modules",
                    {double(five.libraries), "libraries"}});
    rows.push_back({"  without OpenCV: `align_check`",
                    {double(read_run.libraries), "libraries"},
                    "libraries",
                    {double(check.libraries), "libraries"}});
    rows.push_back({"`align_read_run` resident at start-up",
                    {read_run.rss_kb / 1024.0, "MB"},
                    "`align_check`",
                    {check.rss_kb / 1024.0, "MB"}});
    rows.push_back({"`align_read_run` peak resident over the run",
                    {read_run_peak.program_mb, "MB"},
                    "goal",
                    {60.0, "MB"}});
    rows.push_back({"  its floor: its five modules and the codec list",
                    {read_run_peak.program_mb, "MB"},
                    "one line, after one `cv::imencode`",
                    {mb(weights["all_codecs"].rss_kb), "MB"}});
    rows.push_back({"  its peak before its exit",
                    {read_run_peak.alive_mb, "MB"},
                    "one line, after one `cv::imencode`",
                    {mb(weights["all_codecs"].rss_kb), "MB"}});
    // Both columns hold parts of the same sample, private pages and file pages, so the note
    // suppresses a ratio.
    rows.push_back({"  of which private (anonymous)",
                    {read_run_peak.anon_mb, "MB"},
                    "libraries' file pages",
                    {read_run_peak.file_mb, "MB"},
                    {},
                    {},
                    "—"});
    rows.push_back({"`robot_sim` start-up",
                    {sim.ms, "ms"},
                    "one line, its three OpenCV modules",
                    {sim_set.ms, "ms"}});
    rows.push_back({"`robot_sim` shared libraries loaded",
                    {double(sim.libraries), "libraries"},
                    "one line, its three modules",
                    {double(sim_set.libraries), "libraries"}});
    // robot_sim is compared with itself here: its peak while running align_read_run against its
    // peak while running align_check.
    rows.push_back({"`robot_sim` peak resident over the run",
                    {read_run_peak.sim_mb, "MB"},
                    "over `align_check`'s run",
                    {check_peak.sim_mb, "MB"}});
    if (peer.ran) {
        const json &r = peer.result;
        for (const char *set : {"sim", "font"}) {
            // A set the peer did not report is skipped; a field missing within a set reads as 0.
            if (!r.contains(set)) {
                continue;
            }
            const json &s = r[set];
            std::string of = " of " + std::to_string(s.value("frames", 0));
            std::string name =
                std::string(set) == "sim" ? "the simulator's wall" : "DejaVu Sans Bold";
            rows.push_back({"leftmost digit read right, " + name + of,
                            {s.value("ours_right", 0.0), "frames right"},
                            "Tesseract's API",
                            {s.value("api_right", 0.0), "frames right"},
                            {},
                            {},
                            s.value("api_right", 0) == 0 ? "— (the peer read none)" : ""});
            rows.push_back({"time per frame, " + name,
                            {s.value("ours_ms", 0.0), "ms"},
                            "Tesseract's API",
                            {s.value("api_ms", 0.0), "ms"}});
            // The two columns hold different things here, frames read right and time per frame, so
            // no ratio is shown.
            if (s.contains("cli_ms")) {
                rows.push_back({"  the `tesseract` command, " + name,
                                {s.value("cli_right", 0.0), "frames right"},
                                "per frame",
                                {s.value("cli_ms", 0.0), "ms"},
                                {},
                                {},
                                "—"});
            }
        }
    }

    // Built once, so standard output and the file carry the same table. Progress and errors go to
    // stderr, which keeps stdout to the table alone.
    std::string report = table(rows);
    std::cout << report;

    if (!out_path.empty()) {
        std::ofstream out(out_path);
        out << "# Performance\n\nWritten by `make bench` (`build/bench/bench_report --out "
               "docs/performance.md`); each run replaces it.\n\nMachine: "
            << where << ".\n\n"
            << report << "\nThe alignment's simulated motion: " << alignment.motion_s
            << " s in all, inside the polls.\n\n"
            << kHow
            << "\n## What `align_read_run` loads\n\nThe OpenCV modules it links and "
               "the libraries each brings with it (its own included, `ldd`):\n\n";
        for (const auto &[name, count] : opencv_weights(kBin + "/align_read_run")) {
            out << "- `" << name << "`: " << count << "\n";
        }
        // Collected in the order of weight_sets, since the map itself would list the names
        // alphabetically.
        std::vector<Weight> weight_rows;
        for (const auto &set : weight_sets) {
            weight_rows.push_back(weights[set.first]);
        }
        // Read from the source tree at run time; if it cannot be opened, the text is empty and the
        // section is left blank.
        std::ifstream account(std::string(ROBOT_SOURCE_DIR) + "/bench/report/startup.md");
        std::string text((std::istreambuf_iterator<char>(account)),
                         std::istreambuf_iterator<char>());
        // The account's table is this run's.
        size_t mark = text.find("@WEIGHTS@");
        if (mark != std::string::npos) {
            // 9 is the length of "@WEIGHTS@". Only the first mark is replaced, and a text without
            // one is written unchanged.
            text.replace(mark, 9, weight_table(weight_rows));
        }
        out << "\n" << text;
        if (peer.ran && peer.result.contains("notes")) {
            out << "\n## Where each reader fails\n\n";
            for (const json &note : peer.result["notes"]) {
                out << "- " << note.get<std::string>() << "\n";
            }
            // This paragraph is fixed text, not drawn from the results, so a change to the
            // classifier's probes or digit table calls for rereading it.
            out << "\nWhere ours fails on the common font, that is the classifier's design, "
                   "not a fault: nine fixed probes built for the simulator's block-face digits, "
                   "which fill their bounding rectangle. A 7 in DejaVu Sans Bold has a "
                   "diagonal stem that leaves the left quarter of its upper probe line empty, "
                   "so no row of the digit table matches it, and the leftmost digit read is "
                   "the 3 or none. Tesseract, a general reader, reads a common font and "
                   "misreads or misses the block face.\n";
        }
        std::cerr << "bench_report: wrote " << out_path << "\n";
    }
    return 0;
}
