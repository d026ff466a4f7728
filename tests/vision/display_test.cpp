// The detection's real windows on a virtual X display: every stage shows its
// window and waits for a key before the next one appears.
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/vision/scenes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool on_path(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// A child process that runs alongside the test; killed and reaped when the
// object goes, whatever state the test left it in.
class Child {
  public:
    // Of the process options, the environment and working directory apply.
    struct Options : test::ProcessOptions {
        std::string output; // stdout and stderr go here; /dev/null when empty
        int pass_fd = -1;   // kept open in the child as descriptor 3
    };

    Child(const std::vector<std::string> &argv, const Options &options) {
        pid_ = fork();
        if (pid_ == 0) {
            exec(argv, options);
        }
    }
    // Asked to stop first, so that an X server removes its lock and socket.
    ~Child() {
        if (pid_ <= 0 || exited_) {
            return;
        }
        kill(-pid_, SIGTERM);
        if (!wait_exit(5s)) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }

    bool running() {
        poll_exit();
        return pid_ > 0 && !exited_;
    }

    // Waits for the end up to the deadline; true when it ended.
    bool wait_exit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return exited_;
    }

    int status() const { return status_; }

  private:
    [[noreturn]] static void exec(const std::vector<std::string> &argv, const Options &options) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        int out = options.output.empty()
                      ? null
                      : open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        if (options.pass_fd == 3) {
            fcntl(3, F_SETFD, 0);
        } else if (options.pass_fd >= 0) {
            dup2(options.pass_fd, 3);
        }
        test::exec_with(argv, options);
    }

    void poll_exit() {
        if (pid_ > 0 && !exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited_ = true;
            kill(-pid_, SIGKILL);
        }
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// An X server on a display number it picks itself.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        Child::Options options;
        options.pass_fd = fds[1];
        server_ =
            std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten",
                                                             "tcp", "-screen", "0", "1280x1024x24"},
                                    options);
        close(fds[1]);
        // The server writes its number once it accepts clients.
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{fds[0], POLLIN, 0};
            if (poll(&fd, 1, 100) > 0) {
                char c;
                if (read(fds[0], &c, 1) != 1 || c == '\n') {
                    break;
                }
                number += c;
            }
        }
        close(fds[0]);
        if (!number.empty()) {
            name_ = ":" + number;
        }
    }

    const std::string &name() const { return name_; }

  private:
    std::unique_ptr<Child> server_;
    std::string name_;
};

test::ProcessResult xdotool(const std::string &display, const std::vector<std::string> &args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ProcessOptions options;
    options.env = {{"DISPLAY", display}};
    options.timeout = 30s;
    return test::run_process(argv, options);
}

std::vector<std::string> visible_window_names(const std::string &display) {
    std::vector<std::string> names;
    for (const std::string &id :
         test::lines_of(xdotool(display, {"search", "--onlyvisible", "--name", "."}).out)) {
        for (const std::string &name :
             test::lines_of(xdotool(display, {"getwindowname", id}).out)) {
            names.push_back(name);
        }
    }
    return names;
}

TEST(DetectDisplay, EveryStageWaitsForAKeyInItsWindow) {
    if (!on_path("Xvfb") || !on_path("xdotool")) {
        GTEST_SKIP() << "needs Xvfb and xdotool";
    }
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not report a display";

    test::TempDir dir;
    fs::create_directory(dir.file("img"));
    std::string camera = dir.file("seven.png");
    ASSERT_TRUE(cv::imwrite(camera, vision_test::glyph_frame("7", {{100, 100, 120, 240}})));
    fs::create_directory(dir.file("runtime"));
    fs::permissions(dir.file("runtime"), fs::perms::owner_all);
    Child::Options options;
    options.env = {{"DISPLAY", display.name()},
                   {"ROBOT_CAMERA", camera},
                   {"XDG_RUNTIME_DIR", dir.file("runtime")}};
    options.unset_env = {"WAYLAND_DISPLAY"};
    options.cwd = dir.path();
    options.output = dir.file("output");
    Child detect({test::helper_path("vision_detect_main"), "68"}, options);
    ASSERT_TRUE(detect.started());

    // One accepted region: four fixed stages and two for the region.
    const std::vector<std::string> titles{"Input image", "GRAY",         "Gussian Filterd",
                                          "BINARY",      "LB Rectangle", "BINR_ROI"};
    int keys = 0;
    for (size_t i = 0; i < titles.size(); i++) {
        SCOPED_TRACE("window " + titles[i]);
        test::ProcessResult found = xdotool(
            display.name(), {"search", "--sync", "--onlyvisible", "--name", "^" + titles[i] + "$"});
        std::vector<std::string> ids = test::lines_of(found.out);
        ASSERT_FALSE(ids.empty()) << "no window; program output:\n"
                                  << test::read_file(dir.file("output"));
        if (i == 0) {
            // A wait with a time limit, or none, would have gone on by now.
            std::this_thread::sleep_for(1s);
        }
        ASSERT_TRUE(detect.running());
        if (i + 1 < titles.size()) {
            EXPECT_NE(xdotool(display.name(),
                              {"search", "--onlyvisible", "--name", "^" + titles[i + 1] + "$"})
                          .exit_code,
                      0)
                << "the next window came before the key";
        } else {
            std::vector<std::string> names = visible_window_names(display.name());
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                      std::set<std::string>(titles.begin(), titles.end()));
        }
        test::ProcessResult pressed =
            xdotool(display.name(), {"windowfocus", "--sync", ids.front(), "key", "Return"});
        ASSERT_EQ(pressed.exit_code, 0) << pressed.err;
        keys++;
    }
    ASSERT_TRUE(detect.wait_exit(30s)) << "still waiting after " << keys << " keys";
    std::string output = test::read_file(dir.file("output"));
    EXPECT_TRUE(WIFEXITED(detect.status()) && WEXITSTATUS(detect.status()) == 0) << output;

    EXPECT_NE(output.find("label[ 0] (cntr[ 1]) : number =  7\n"), std::string::npos) << output;
    EXPECT_NE(output.find("result = 1, number = 7\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("press Enter"), std::string::npos) << "terminal prompts with a display";
}

} // namespace
