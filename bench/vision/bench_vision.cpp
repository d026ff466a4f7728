// The digit vision's own cost beside OpenCV's: the classifier on regions the
// size of a digit, and the whole detection on speckled frames with thousands
// of contours next to the library calls it makes for the same frame, so that
// what is left between the two is the pipeline's own work (the sort, the
// lines, the size tests and the regions).
#include "tests/support/temp_dir.h"
#include "tests/vision/scenes.h"
#include "vision/number_detect.h"
#include "vision/number_search.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Puts `fd` on /dev/null while it lives. The classifier and the pipeline
// print to stdout and the key prompts to stderr, which would bury the
// report; the key waits read stdin, which must be at its end so that they
// go on at once.
class OnDevNull {
  public:
    explicit OnDevNull(int fd) : fd_(fd), saved_(dup(fd)) {
        std::fflush(stdout);
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        dup2(null, fd_);
        close(null);
    }
    ~OnDevNull() {
        std::fflush(stdout);
        dup2(saved_, fd_);
        close(saved_);
        clearerr(stdin);
    }
    OnDevNull(const OnDevNull &) = delete;
    OnDevNull &operator=(const OnDevNull &) = delete;

  private:
    int fd_;
    int saved_;
};

cv::Mat binary_of(const cv::Mat &frame) {
    cv::Mat grey, blurred, binary;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    cv::threshold(blurred, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return binary;
}

// One glyph in a frame, thresholded as the pipeline does, and the classifier
// on the view of its traced rectangle.
void BM_NumberSearch(benchmark::State &state, char glyph, int width, int height) {
    cv::Rect box(100, 100, width, height);
    cv::Mat binary = binary_of(vision_test::glyph_frame(std::string(1, glyph), {box}));
    cv::Mat region = binary(vision_test::traced_rect(box));
    OnDevNull quiet(STDOUT_FILENO);
    int digit = 0;
    for (auto _ : state) {
        digit = number_search(region);
        benchmark::DoNotOptimize(digit);
    }
    state.counters["digit"] = digit;
    state.counters["pixels"] = double(region.total());
}
// The digit sizes at 68 and 118 cm, and a shape that is no digit.
BENCHMARK_CAPTURE(BM_NumberSearch, seven_68cm, '7', 120, 240)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NumberSearch, seven_118cm, '7', 70, 125)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NumberSearch, no_digit_68cm, 'r', 120, 240)->Unit(benchmark::kMicrosecond);

// Speckles over the frame but for a clear strip on the left holding a 7 the
// size a digit has at 68 cm: thousands of contours, one region accepted.
cv::Mat speckled_scene(double black_fraction) {
    cv::Mat frame = vision_test::speckled_frame(7, black_fraction);
    cv::rectangle(frame, cv::Rect(0, 0, 200, 480), cv::Scalar(255, 255, 255), cv::FILLED);
    vision_test::draw_glyph(frame, '7', {40, 100, 120, 240});
    return frame;
}

const int kDistance = 68;

// A working directory with img/ and the scene as the camera, entered for the
// benchmark's length.
class DetectScene {
  public:
    explicit DetectScene(const cv::Mat &frame)
        : camera_(dir_.file("camera.png")), quiet_in_(STDIN_FILENO) {
        mkdir(dir_.file("img").c_str(), 0700);
        cv::imwrite(camera_, frame);
        char *cwd = getcwd(nullptr, 0);
        if (cwd != nullptr) {
            back_ = cwd;
            std::free(cwd);
        }
        entered_ = chdir(dir_.path().c_str()) == 0;
        setenv("ROBOT_CAMERA", camera_.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    ~DetectScene() {
        if (entered_ && !back_.empty() && chdir(back_.c_str()) != 0) {
            std::perror("chdir");
        }
    }
    DetectScene(const DetectScene &) = delete;
    DetectScene &operator=(const DetectScene &) = delete;

    bool entered() const { return entered_; }
    const std::string &camera() const { return camera_; }

  private:
    test::TempDir dir_;
    std::string camera_;
    OnDevNull quiet_in_;
    std::string back_;
    bool entered_ = false;
};

void BM_NumberDetect(benchmark::State &state) {
    DetectScene scene(speckled_scene(state.range(0) / 100.0));
    if (!scene.entered()) {
        state.SkipWithError("cannot enter the scene's directory");
        return;
    }
    OnDevNull quiet(STDOUT_FILENO);
    OnDevNull prompts(STDERR_FILENO);
    int digits = 0;
    for (auto _ : state) {
        digits = number_detect(kDistance);
    }
    state.counters["digits"] = digits;
}

// What the pipeline asks of OpenCV for one frame, files included: the
// capture's read and write, the read back, the filters, the contour search
// with its rectangles, one white outline per contour and the four files.
void BM_LibraryCalls(benchmark::State &state) {
    DetectScene scene(speckled_scene(state.range(0) / 100.0));
    if (!scene.entered()) {
        state.SkipWithError("cannot enter the scene's directory");
        return;
    }
    size_t contours_found = 0;
    for (auto _ : state) {
        cv::imwrite("img/img_input.jpg", cv::imread(scene.camera(), cv::IMREAD_COLOR));
        cv::Mat input = cv::imread("img/img_input.jpg", cv::IMREAD_COLOR);
        cv::Mat grey, blurred, binary;
        cv::cvtColor(input, grey, cv::COLOR_BGR2GRAY);
        cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
        cv::threshold(blurred, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        cv::Mat work = binary.clone();
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(work, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        cv::Mat label = input.clone();
        for (const auto &contour : contours) {
            cv::Rect r = cv::boundingRect(contour);
            cv::rectangle(label, r.tl(), r.br(), cv::Scalar(255, 255, 255), 1, cv::LINE_8, 0);
        }
        cv::imwrite("./img/img_gray.jpg", grey);
        cv::imwrite("./img/img_gaus.jpg", blurred);
        cv::imwrite("./img/img_binr.jpg", binary);
        cv::imwrite("./img/img_label.jpg", label);
        contours_found = contours.size();
    }
    state.counters["contours"] = double(contours_found);
}

// The contour search and the rectangles alone, on the thresholded frame.
void BM_ContourSearch(benchmark::State &state) {
    cv::Mat binary = binary_of(speckled_scene(state.range(0) / 100.0));
    size_t contours_found = 0;
    for (auto _ : state) {
        cv::Mat work = binary.clone();
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(work, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Rect> rects;
        rects.reserve(contours.size());
        for (const auto &contour : contours) {
            rects.push_back(cv::boundingRect(contour));
        }
        benchmark::DoNotOptimize(rects.data());
        contours_found = contours.size();
    }
    state.counters["contours"] = double(contours_found);
}

// Percent of the 6 x 6 cells holding a speck: about 110, 1100 and 3400
// contours.
#define SPECKLES ->Arg(2)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ContourSearch) SPECKLES;
BENCHMARK(BM_LibraryCalls) SPECKLES;
BENCHMARK(BM_NumberDetect) SPECKLES;

} // namespace

BENCHMARK_MAIN();
