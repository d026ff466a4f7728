// The detection's real windows on a virtual X display: every stage shows its
// window, in a cascade that fits the screen, and waits for a key before the
// next one appears.
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/vision/scenes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib defines macros (None, Bool) that clash with names in the above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// An X server of the given screen size on a display number it picks itself.
class VirtualDisplay {
  public:
    VirtualDisplay(int width, int height) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        Child::Options options;
        options.pass_fd = fds[1];
        server_ = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24"},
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

// A client connection of the test's own, to see where a window is and what
// it shows. A window that goes away meanwhile is an error to report, not to
// end the test on.
class XView {
  public:
    explicit XView(const std::string &display) : x11_(XOpenDisplay(display.c_str())) {
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    }
    ~XView() {
        if (x11_ != nullptr) {
            XCloseDisplay(x11_);
        }
    }
    XView(const XView &) = delete;
    XView &operator=(const XView &) = delete;

    bool connected() const { return x11_ != nullptr; }

    // The window's top-left corner on the screen and its size; empty when
    // it cannot be asked.
    cv::Rect placement(Window window) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x11_, window, &attributes) == 0) {
            return {};
        }
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(x11_, window, DefaultRootWindow(x11_), 0, 0, &x, &y, &child);
        return {x, y, attributes.width, attributes.height};
    }

    // What the window shows now, blue-green-red; empty when it cannot be read.
    cv::Mat screenshot(Window window) {
        cv::Rect place = placement(window);
        if (place.empty()) {
            return {};
        }
        XImage *image =
            XGetImage(x11_, window, 0, 0, place.width, place.height, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {};
        }
        cv::Mat shot(place.height, place.width, CV_8UC3);
        for (int y = 0; y < place.height; y++) {
            for (int x = 0; x < place.width; x++) {
                unsigned long pixel = XGetPixel(image, x, y);
                shot.at<cv::Vec3b>(y, x) = {channel(pixel, image->blue_mask),
                                            channel(pixel, image->green_mask),
                                            channel(pixel, image->red_mask)};
            }
        }
        XDestroyImage(image);
        return shot;
    }

  private:
    static uchar channel(unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            shift++;
        }
        return static_cast<uchar>(((pixel >> shift) & mask) * 255 / (mask == 0 ? 1 : mask));
    }

    Display *x11_;
};

// Mean difference per channel, 0 to 255, of a screenshot and the image it
// should show. A window smaller than its image shows it scaled by the
// toolkit's own (nearest-pixel) method, so then both are compared at a
// quarter of the window's size, where fine texture averages out alike.
double difference(const cv::Mat &shot, const cv::Mat &expected) {
    cv::Mat colour;
    if (expected.channels() == 1) {
        cv::cvtColor(expected, colour, cv::COLOR_GRAY2BGR);
    } else {
        colour = expected;
    }
    cv::Mat seen = shot;
    if (colour.size() != shot.size()) {
        cv::Size coarse(std::max(1, shot.cols / 4), std::max(1, shot.rows / 4));
        cv::resize(colour, colour, coarse, 0, 0, cv::INTER_AREA);
        cv::resize(shot, seen, coarse, 0, 0, cv::INTER_AREA);
    }
    cv::Mat diff;
    cv::absdiff(seen, colour, diff);
    cv::Scalar mean = cv::mean(diff);
    return (mean[0] + mean[1] + mean[2]) / 3;
}

int count_of(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

struct Stage {
    std::string title;
    cv::Mat image;
};

constexpr int kDistance = 68;
// Mean difference per channel below which a screenshot shows an image.
constexpr double kShowsIt = 8;
const cv::Rect kSevenBox{100, 100, 120, 240};

// A tinted, finely textured wall with one 7: the input has colour, the blur
// smooths the texture away and the threshold leaves only the digit, so no
// two stages look alike.
cv::Mat textured_seven() {
    cv::Mat frame = vision_test::blank_frame(cv::Scalar(230, 200, 150));
    for (int y = 0; y < frame.rows; y++) {
        for (int x = 0; x < frame.cols; x++) {
            if ((x + y) % 2 == 0) {
                frame.at<cv::Vec3b>(y, x) -= cv::Vec3b(40, 40, 40);
            }
        }
    }
    vision_test::draw_glyph(frame, '7', kSevenBox);
    return frame;
}

// What each window must show, worked out from the photograph as the
// pipeline's steps give them.
std::vector<Stage> stages_of(const cv::Mat &input) {
    cv::Mat gray, gaus, binr;
    cv::cvtColor(input, gray, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(gray, gaus, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    cv::threshold(gaus, binr, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<std::vector<cv::Point>> contours;
    cv::Mat work = binr.clone();
    cv::findContours(work, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat label = input.clone();
    cv::Rect region = vision_test::traced_rect(kSevenBox);
    for (const auto &contour : contours) {
        cv::Rect r = cv::boundingRect(contour);
        cv::rectangle(label, r.tl(), r.br(), cv::Scalar(255, 255, 255), 1, cv::LINE_8);
    }
    cv::rectangle(label, region.tl(), region.br(), cv::Scalar(0, 255, 0), 3, cv::LINE_8);
    return {{"Input image", input}, {"GRAY", gray},          {"Gussian Filterd", gaus},
            {"BINARY", binr},       {"LB Rectangle", label}, {"BINR_ROI", binr(region)}};
}

struct Screen {
    std::string name;
    int width, height;
};

void PrintTo(const Screen &screen, std::ostream *out) {
    *out << screen.name;
}

class DetectDisplay : public testing::TestWithParam<Screen> {};

TEST_P(DetectDisplay, EveryStageShowsInItsPlaceAndWaitsForAKey) {
    if (!on_path("Xvfb") || !on_path("xdotool")) {
        GTEST_SKIP() << "needs Xvfb and xdotool";
    }
    const Screen screen = GetParam();
    VirtualDisplay display(screen.width, screen.height);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not report a display";
    XView view(display.name());
    ASSERT_TRUE(view.connected());

    test::TempDir dir;
    fs::create_directory(dir.file("img"));
    std::string camera = dir.file("seven.png");
    ASSERT_TRUE(cv::imwrite(camera, textured_seven()));
    Child::Options options;
    options.env = {{"DISPLAY", display.name()}, {"ROBOT_CAMERA", camera}};
    // Without a runtime directory the window toolkit would warn.
    options.unset_env = {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
    options.cwd = dir.path();
    options.output = dir.file("output");
    Child detect({test::helper_path("vision_detect_main"), std::to_string(kDistance)}, options);
    ASSERT_TRUE(detect.started());

    // One accepted region: four fixed stages and two for the region.
    std::vector<Stage> stages;
    std::vector<cv::Rect> places;
    std::vector<cv::Mat> shots;
    for (size_t i = 0; i < 6; i++) {
        const std::string title = i < stages.size() ? stages[i].title : "Input image";
        SCOPED_TRACE("window " + title);
        test::ProcessResult found = xdotool(
            display.name(), {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
        std::vector<std::string> ids = test::lines_of(found.out);
        ASSERT_FALSE(ids.empty()) << "no window; program output:\n"
                                  << test::read_file(dir.file("output"));
        if (i == 0) {
            // The photograph is on file once the first window shows.
            cv::Mat input = cv::imread(dir.file("img/img_input.jpg"), cv::IMREAD_COLOR);
            ASSERT_FALSE(input.empty());
            stages = stages_of(input);
            // A wait with a time limit, or none, would have gone on by now.
            std::this_thread::sleep_for(1s);
        }
        ASSERT_TRUE(detect.running());
        if (i + 1 < stages.size()) {
            EXPECT_NE(xdotool(display.name(), {"search", "--onlyvisible", "--name",
                                               "^" + stages[i + 1].title + "$"})
                          .exit_code,
                      0)
                << "the next window came before the key";
        } else {
            std::vector<std::string> names = visible_window_names(display.name());
            std::set<std::string> titles;
            for (const Stage &stage : stages) {
                titles.insert(stage.title);
            }
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), titles);
        }
        // The operator is told where to press, once for this window.
        const std::string told = "press a key in the window \"" + title + "\"";
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (count_of(test::read_file(dir.file("output")), told) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(count_of(test::read_file(dir.file("output")), told), 1);

        // The window may be mapped before it is painted.
        Window window = std::stoul(ids.front());
        cv::Rect place = view.placement(window);
        cv::Mat shot = view.screenshot(window);
        deadline = std::chrono::steady_clock::now() + 5s;
        while ((shot.empty() || difference(shot, stages[i].image) > kShowsIt) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            shot = view.screenshot(window);
        }
        // The server gives no picture of a window that is not whole on screen.
        ASSERT_FALSE(shot.empty()) << "cannot read the window at " << place.x << "," << place.y
                                   << ", " << place.width << " x " << place.height;
        places.push_back(place);
        shots.push_back(shot);

        test::ProcessResult pressed =
            xdotool(display.name(), {"windowfocus", "--sync", ids.front(), "key", "Return"});
        ASSERT_EQ(pressed.exit_code, 0) << pressed.err;
    }
    ASSERT_TRUE(detect.wait_exit(30s)) << "still waiting after the last key";
    std::string output = test::read_file(dir.file("output"));
    EXPECT_TRUE(WIFEXITED(detect.status()) && WEXITSTATUS(detect.status()) == 0) << output;
    EXPECT_NE(output.find("label[ 0] (cntr[ 1]) : number =  7\n"), std::string::npos) << output;
    EXPECT_NE(output.find("result = 1, number = 7\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("press Enter"), std::string::npos) << "terminal prompts with a display";
    EXPECT_EQ(output.find("XDG_RUNTIME_DIR"), std::string::npos) << output;

    const cv::Rect whole(0, 0, screen.width, screen.height);
    for (size_t i = 0; i < stages.size(); i++) {
        const Stage &stage = stages[i];
        const cv::Rect &place = places[i];
        SCOPED_TRACE("window " + stage.title + " at " + std::to_string(place.x) + "," +
                     std::to_string(place.y) + ", " + std::to_string(place.width) + " x " +
                     std::to_string(place.height));
        EXPECT_EQ(place & whole, place) << "not whole on the screen";
        if (i > 0) {
            EXPECT_GT(place.x, places[i - 1].x) << "not right of the window before";
            EXPECT_GT(place.y, places[i - 1].y) << "not below the window before";
        }
        // No toolbar or status bar: the window is the picture, at its own size
        // where the screen has room, otherwise smaller in the same proportion.
        EXPECT_LE(place.width, stage.image.cols);
        EXPECT_LE(place.height, stage.image.rows);
        EXPECT_NEAR(double(place.width) / place.height, double(stage.image.cols) / stage.image.rows,
                    0.02);
        double own = difference(shots[i], stage.image);
        EXPECT_LT(own, kShowsIt) << "shows something else";
        if (screen.width >= 1280 && screen.height >= 1024) {
            EXPECT_EQ(place.size(), stage.image.size());
            // Pixel for pixel, its own stage and no other.
            for (size_t j = 0; j < stages.size(); j++) {
                if (j != i) {
                    EXPECT_LT(own, difference(shots[i], stages[j].image))
                        << "looks more like " << stages[j].title;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, DetectDisplay,
                         testing::Values(Screen{"screen_1280x1024", 1280, 1024},
                                         Screen{"screen_800x600", 800, 600}),
                         [](const testing::TestParamInfo<Screen> &info) {
                             return info.param.name;
                         });

} // namespace
