// The detection's compute beside OpenCV's own calls for the same steps, on a
// frame of the simulator's camera with 5 to 10 000 contours. This program
// stands in for the capture and the codec: number_detect gets the frame
// from memory and its file writes go nowhere, so what is timed is the
// compute, the lines it prints and the prompts of its key waits (all on
// /dev/null), as on the robot but for the files.
#include "bench/common/held_frame.h"
#include "bench/common/instructions.h"
#include "bench/common/quiet.h"
#include "sim/camera.h"
#include "sim/world_config.h"
#include "vision/number_detect.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

const int kDistance = 68;
const int kContours[] = {5, 100, 1000, 3000, 10000};

size_t library_calls(const cv::Mat &input);

// The default wall "7 3" seen square from 68 cm at the camera's own noise
// and blur, with dark specks of 3 x 3 px on a 5 px grid added around the
// digits in reading order until the frame holds `contours` contours, or as
// many as the grid gives (the paper's outline and the digits' are the first
// few). Specks are kept off the frame's edge, which the contour search
// takes as dark: a speck touching it adds no contour.
cv::Mat frame_with_contours(int contours) {
    sim::WorldConfig config;
    cv::Mat frame = sim::render_view(config, sim::Pose{0, double(kDistance), 0},
                                     config.camera_noise, config.camera_blur, 1);
    cv::Mat grey, ink;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, ink, 150, 255, cv::THRESH_BINARY_INV);
    cv::dilate(ink, ink, cv::Mat(), cv::Point(-1, -1), 3);
    std::vector<cv::Rect> places;
    for (int y = 4; y + 7 < frame.rows; y += 5) {
        for (int x = 4; x + 7 < frame.cols; x += 5) {
            cv::Rect speck(x, y, 3, 3);
            if (cv::countNonZero(ink(speck)) == 0) {
                places.push_back(speck);
            }
        }
    }
    size_t next = 0;
    for (int found = int(library_calls(frame)); found < contours && next < places.size();
         found = int(library_calls(frame))) {
        for (int missing = contours - found; missing > 0 && next < places.size(); missing--) {
            frame(places[next++]).setTo(cv::Scalar(32, 32, 32));
        }
    }
    return frame;
}

const cv::Mat &scene(int contours) {
    static std::map<int, cv::Mat> frames;
    auto found = frames.find(contours);
    if (found == frames.end()) {
        found = frames.emplace(contours, frame_with_contours(contours)).first;
    }
    return found->second;
}

// The size window number_detect works out for kDistance.
struct Window {
    int width_min, width_max, height_min, height_max;
};
Window window_at(int distance) {
    int k = distance - 18;
    int qw = 7200 / k, qh = 12800 / k;
    return {int(qw / 1.5), int(qw * 1.5), int(qh / 1.5), int(qh * 1.5)};
}

// The OpenCV calls the pipeline makes for one frame, and nothing else:
// the filters, the contour search on a deep copy, the rectangles, the label
// image with one white outline per contour and a green one per region of
// the digits' size, and the region views.
size_t library_calls(const cv::Mat &input) {
    Window w = window_at(kDistance);
    cv::Mat grey, blurred, binary;
    cv::cvtColor(input, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    cv::threshold(blurred, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat work = binary.clone();
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(work, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> rects(contours.size());
    for (size_t i = 0; i < contours.size(); i++) {
        rects[i] = cv::boundingRect(contours[i]);
    }
    cv::Mat label = input.clone();
    for (const cv::Rect &r : rects) {
        cv::rectangle(label, r.tl(), r.br(), cv::Scalar(255, 255, 255), 1, cv::LINE_8, 0);
        if (w.width_min < r.width && r.width < w.width_max && w.height_min < r.height &&
            r.height < w.height_max) {
            cv::rectangle(label, r.tl(), r.br(), cv::Scalar(0, 255, 0), 3, cv::LINE_8, 0);
            cv::Mat region = binary(r);
            benchmark::DoNotOptimize(region.data);
        }
    }
    return contours.size();
}

// The rectangles of the frame's contours, in the contour search's order:
// what the detection sorts.
const std::vector<cv::Rect> &contour_rects(int contours) {
    static std::map<int, std::vector<cv::Rect>> tables;
    auto found = tables.find(contours);
    if (found == tables.end()) {
        cv::Mat grey, blurred, binary;
        cv::cvtColor(scene(contours), grey, cv::COLOR_BGR2GRAY);
        cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
        cv::threshold(blurred, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        std::vector<std::vector<cv::Point>> found_contours;
        cv::findContours(binary, found_contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Rect> rects;
        for (const auto &contour : found_contours) {
            rects.push_back(cv::boundingRect(contour));
        }
        found = tables.emplace(contours, rects).first;
    }
    return found->second;
}

// The step-by-step exchange sort whose order the detection keeps: each pass
// bubbles the smallest x of the unsorted tail down; only a greater x swaps.
void exchange_sort(cv::Rect *rects, int n) {
    for (int i = 0; i < n - 1; i++) {
        for (int j = n - 1; j > i; j--) {
            if (rects[j - 1].x > rects[j].x) {
                std::swap(rects[j - 1], rects[j]);
            }
        }
    }
}

// Each iteration sorts a fresh copy of the table; the copy costs both sides
// alike.
template <void (*Sort)(cv::Rect *, int)> void BM_Sort(benchmark::State &state) {
    const std::vector<cv::Rect> &table = contour_rects(int(state.range(0)));
    std::vector<cv::Rect> rects;
    for (auto _ : state) {
        rects = table;
        Sort(rects.data(), int(rects.size()));
        benchmark::DoNotOptimize(rects.data());
    }
    state.counters["rects"] = double(table.size());
}

int detect(const cv::Mat &input) {
    bench::held_frame = input;
    bench::OnDevNull in(STDIN_FILENO);
    bench::OnDevNull out(STDOUT_FILENO);
    bench::OnDevNull err(STDERR_FILENO);
    return number_detect(kDistance);
}

void BM_DetectCompute(benchmark::State &state) {
    const cv::Mat &input = scene(int(state.range(0)));
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    int digits = 0;
    bench::held_frame = input;
    bench::OnDevNull in(STDIN_FILENO);
    bench::OnDevNull out(STDOUT_FILENO);
    bench::OnDevNull err(STDERR_FILENO);
    for (auto _ : state) {
        digits = number_detect(kDistance);
    }
    state.counters["digits"] = digits;
}

void BM_LibraryCalls(benchmark::State &state) {
    const cv::Mat &input = scene(int(state.range(0)));
    size_t found = 0;
    for (auto _ : state) {
        found = library_calls(input);
    }
    state.counters["contours"] = double(found);
}

void contour_counts(benchmark::internal::Benchmark *b) {
    for (int n : kContours) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_LibraryCalls)->Apply(contour_counts);
BENCHMARK(BM_DetectCompute)->Apply(contour_counts);
BENCHMARK(BM_Sort<number_sort_rects>)->Name("BM_SortRects")->Apply(contour_counts);
BENCHMARK(BM_Sort<exchange_sort>)->Name("BM_ExchangeSort")->Apply(contour_counts);

std::map<std::string, bench::Case> instruction_cases() {
    std::map<std::string, bench::Case> cases;
    for (int n : kContours) {
        cases["detect/" + std::to_string(n)] = [n] { detect(scene(n)); };
        cases["library/" + std::to_string(n)] = [n] { library_calls(scene(n)); };
    }
    return cases;
}

} // namespace

int main(int argc, char **argv) {
    /* As align_read_run has it: a line is a write. */
    setvbuf(stdout, nullptr, _IOLBF, 0);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    int counted = bench::count_instructions(argc, argv, instruction_cases());
    if (counted >= 0) {
        return counted;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
