// The costs the detection's compute leaves out: the JPEG reads and writes
// of its files, and the classifier on the 7 of an ordinary frame, with its
// picture (written to /dev/null, as a stdout nobody reads) and, as the
// floor, the nine probes the decision needs and nothing else.
#include "bench/common/instructions.h"
#include "bench/common/quiet.h"
#include "sim/camera.h"
#include "sim/world_config.h"
#include "vision/number_search.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kDistance = 68;

struct Scene {
    cv::Mat frame;  // colour, as the camera gives it
    cv::Mat binary; // as the pipeline thresholds it
    cv::Rect digit; // the leftmost region of a digit's size: the 7
    std::string dir;
    std::string jpeg_path;
    // rmdir takes only an empty directory, so the files go first. An empty dir means mkdtemp
    // failed and there is nothing to remove.
    ~Scene() {
        if (!dir.empty()) {
            unlink(jpeg_path.c_str());
            unlink((jpeg_path + ".out.jpg").c_str());
            rmdir(dir.c_str());
        }
    }
};

// Renders one frame, runs it through grey, blur, Otsu threshold and contour search, and keeps the
// leftmost box that fits the size window. If no box fits, digit stays empty; if mkdtemp fails,
// jpeg_path does.
void fill(Scene &made) {
    sim::WorldConfig config;
    made.frame = sim::render_view(config, sim::Pose{0, double(kDistance), 0}, config.camera_noise,
                                  config.camera_blur, 1);
    cv::Mat grey, blurred;
    cv::cvtColor(made.frame, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    cv::threshold(blurred, made.binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat work = made.binary.clone();
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(work, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    // At 68 the divisor is 50, so qw is 144 and qh 256. The strict comparisons then admit widths
    // from 97 to 215 and heights from 171 to 383.
    int qw = 7200 / (kDistance - 18), qh = 12800 / (kDistance - 18);
    for (const auto &contour : contours) {
        cv::Rect r = cv::boundingRect(contour);
        if (int(qw / 1.5) < r.width && r.width < int(qw * 1.5) && int(qh / 1.5) < r.height &&
            r.height < int(qh * 1.5) && (made.digit.empty() || r.x < made.digit.x)) {
            made.digit = r;
        }
    }
    char dir[] = "/tmp/bench-codec-XXXXXX";
    if (mkdtemp(dir) != nullptr) {
        made.dir = dir;
        made.jpeg_path = made.dir + "/img_input.jpg";
        cv::imwrite(made.jpeg_path, made.frame);
    }
}

// The statics are initialised once and in order, so s exists before fill() writes into it; later
// calls just return it.
const Scene &scene() {
    static Scene s;
    static const bool filled = (fill(s), true);
    (void)filled;
    return s;
}

void jpeg_read() {
    cv::Mat image = cv::imread(scene().jpeg_path, cv::IMREAD_COLOR);
    benchmark::DoNotOptimize(image.data);
}

void jpeg_write() {
    // A name of its own keeps the file that jpeg_read decodes as fill() left it; the .jpg ending
    // makes OpenCV pick its JPEG encoder.
    cv::imwrite(scene().jpeg_path + ".out.jpg", scene().frame);
}

int classify() {
    bench::OnDevNull out(STDOUT_FILENO);
    return number_search(scene().binary(scene().digit));
}

// Returns 1 at the first pixel of 200 or less in [x_begin, x_end), so the cost depends on how soon
// ink is met; an empty range gives 0. In the thresholded picture pixels are 0 or 255, so 0 is ink.
int ink_in_row(const cv::Mat &region, int y, int x_begin, int x_end) {
    const uchar *row = region.ptr<uchar>(y);
    for (int x = x_begin; x < x_end; x++) {
        if (row[x] <= 200) {
            return 1;
        }
    }
    return 0;
}

int ink_in_column(const cv::Mat &region, int x, int y_begin, int y_end) {
    for (int y = y_begin; y < y_end; y++) {
        if (region.ptr<uchar>(y)[x] <= 200) {
            return 1;
        }
    }
    return 0;
}

// The classifier's reads without its printouts: what any reader of these
// nine probes pays.
int probes() {
    cv::Mat region = scene().binary(scene().digit);
    int w = region.cols, h = region.rows;
    // In a region of 144 x 256 the probed rows are 64 and 192 and the probed column is 72; the
    // upper left probe ends before column 36, the lower left one before 72.
    int upper = h / 4, lower = 3 * h / 4, centre = w / 2;
    // Shifts bind tighter than |, so the probes land in bits 0 to 8. Bitwise | does not
    // short-circuit: the nine run whatever the earlier ones found.
    int f = ink_in_row(region, upper, 0, w / 4) | ink_in_row(region, upper, centre, w) << 1 |
            ink_in_row(region, lower, 0, centre) << 2 | ink_in_row(region, lower, centre, w) << 3 |
            ink_in_column(region, centre, 0, upper) << 4 |
            ink_in_column(region, centre, lower, h) << 5 |
            ink_in_column(region, centre, upper, lower) << 6 |
            (region.ptr<uchar>(upper)[centre] <= 200) << 7 |
            (region.ptr<uchar>(lower)[centre] <= 200) << 8;
    return f;
}

void BM_JpegRead(benchmark::State &state) {
    for (auto _ : state) {
        jpeg_read();
    }
}
BENCHMARK(BM_JpegRead)->Unit(benchmark::kMillisecond);

void BM_JpegWrite(benchmark::State &state) {
    for (auto _ : state) {
        jpeg_write();
    }
}
BENCHMARK(BM_JpegWrite)->Unit(benchmark::kMillisecond);

void BM_Classify(benchmark::State &state) {
    int digit = -1;
    // Lives until the function returns, so the classifier's lines are swallowed while the
    // benchmark's report, printed later, reaches the real stdout.
    bench::OnDevNull out(STDOUT_FILENO);
    cv::Mat region = scene().binary(scene().digit);
    for (auto _ : state) {
        digit = number_search(region);
    }
    state.counters["digit"] = digit;
    state.counters["pixels"] = double(region.total());
}
BENCHMARK(BM_Classify)->Unit(benchmark::kMicrosecond);

void BM_Probes(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(probes());
    }
}
BENCHMARK(BM_Probes)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    /* As align_read_run has it: a line is a write. */
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Filled up front, so that rendering and the contour search fall outside the timed loops.
    scene();
    int counted =
        bench::count_instructions(argc, argv,
                                  {{"jpeg_read", jpeg_read},
                                   {"jpeg_write", jpeg_write},
                                   {"classify", [] { classify(); }},
                                   {"probes", [] { benchmark::DoNotOptimize(probes()); }}});
    if (counted >= 0) {
        return counted;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
