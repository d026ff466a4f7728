// The digit detection pipeline, run as a program in its own working
// directory against a still image standing in for the camera. Without a
// display every stage asks for Enter on stderr, which these runs answer by
// the end of input (or by lines, where the waits are counted).
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/vision/scenes.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vision_test::traced_rect;

// The stages that run once per photograph, in order. The spelling must match the program's output
// letter for letter.
const char *const kPromptFixed[] = {"[Input image] press Enter", "[GRAY] press Enter",
                                    "[Gussian Filterd] press Enter", "[BINARY] press Enter"};
// The two stages that come once more for each accepted region.
const char *const kPromptRegion[] = {"[LB Rectangle] press Enter", "[BINR_ROI] press Enter"};

// Gives the full list of expected waits, 4 + 2 * regions: none accepted gives 4, three give 10.
std::vector<std::string> prompts_for(int regions) {
    std::vector<std::string> prompts(std::begin(kPromptFixed), std::end(kPromptFixed));
    for (int i = 0; i < regions; i++) {
        prompts.insert(prompts.end(), std::begin(kPromptRegion), std::end(kPromptRegion));
    }
    return prompts;
}

// A row of a region picture holds just '1' and blanks. An empty line counts as one too, since
// nothing else is found in it; a feature line such as "f1=1 ..." does not, because of its other
// characters.
bool is_picture_line(const std::string &line) {
    return line.find_first_not_of("1 ") == std::string::npos;
}

std::string size_line(int wmin, int wmax, int hmin, int hmax) {
    return "width_min = " + std::to_string(wmin) + ", width_max = " + std::to_string(wmax) +
           ", height_min = " + std::to_string(hmin) + ", height_max = " + std::to_string(hmax);
}

std::string cntr_line(int i, const cv::Rect &r) {
    char line[128];
    // The fields are padded with blanks to a fixed width, so contour 1 at x 99 reads "cntr[ 1] :
    // x0 =  99". A change of padding in the program breaks these comparisons.
    std::snprintf(line, sizeof line, "cntr[%2d] : x0 = %3d, y0 = %3d, width = %3d, height = %3d", i,
                  r.x, r.y, r.width, r.height);
    return line;
}

std::string label_line(int label, int cntr, int number) {
    char line[64];
    // A width of 2 holds -1 as well, the number printed for a region that is no digit.
    std::snprintf(line, sizeof line, "label[%2d] (cntr[%2d]) : number = %2d", label, cntr, number);
    return line;
}

std::string summary_line(int contours, int labels, int numbers) {
    return "detected " + std::to_string(contours) + " contours, " + std::to_string(labels) +
           " labels, " + std::to_string(numbers) + " numbers";
}

std::string result_line(int result, int number) {
    return "result = " + std::to_string(result) + ", number = " + std::to_string(number);
}

// The classifier's feature lines for the scene glyphs, probes f1..f9.
std::string feature_line(char glyph) {
    // The expected probes follow from the glyph's shape: a '1' is drawn as a filled box, so all
    // nine are set.
    switch (glyph) {
    case '1':
        return "f1=1  f2=1  f3=1  f4=1  f5=1   f6=1  f7=1  f8=1  f9=1";
    case '3':
        return "f1=0  f2=1  f3=0  f4=1  f5=1   f6=1  f7=1  f8=0  f9=0";
    case '7':
        return "f1=1  f2=1  f3=0  f4=1  f5=1   f6=0  f7=0  f8=0  f9=0";
    // Taken by 'r', the glyph that the order cases use for a region the classifier must answer
    // with -1.
    default:
        return "f1=1  f2=0  f3=1  f4=0  f5=1   f6=0  f7=0  f8=0  f9=0";
    }
}

// The contour around the whole white ground. It starts at x = 0, so after sorting it comes first
// in the glyph scenes, as cntr[ 0].
const cv::Rect kFrame(0, 0, 640, 480);

// What one run printed, split by kind. The order within each list is the order of printing, but
// how the lists were interleaved is lost.
struct DetectRun {
    test::ProcessResult process;
    std::vector<std::string> lines;    // stdout without the region pictures
    std::vector<std::string> pictures; // the region pictures' lines
    std::vector<std::string> prompts;  // stderr lines that ask for Enter
};

// A working directory with img/, the camera stills beside it, and runs of
// the detection program inside it.
class DetectDir {
  public:
    // Without img/ the program has nowhere to put its pictures, which is the case one capture test
    // needs.
    explicit DetectDir(bool with_img = true) {
        if (with_img) {
            fs::create_directory(dir_.file("img"));
        }
    }

    std::string path(const std::string &name) const { return dir_.file(name); }

    // Writes a still into the run's directory and returns its path for use in the camera list. A
    // failed write marks the test as failed but does not stop it.
    std::string camera(const std::string &name, const cv::Mat &frame) const {
        std::string file = dir_.file(name);
        EXPECT_TRUE(cv::imwrite(file, frame)) << file;
        return file;
    }

    // Runs the helper program with the arguments in the order given: a number is a distance to
    // detect at, "dev=N" chooses the camera for the calls after it. The input stands for the
    // keyboard, and an empty one is at its end from the start.
    DetectRun run(const std::vector<std::string> &args, const std::string &cameras,
                  const std::string &input = "",
                  const std::map<std::string, std::string> &env = {}) const {
        std::vector<std::string> argv{test::helper_path("vision_detect_main")};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ProcessOptions options;
        options.input = input;
        options.env = env;
        // Set after the copy of env, so the camera list wins over an entry of the same name.
        options.env["ROBOT_CAMERA"] = cameras;
        // With a display inherited from the developer's session the stages would open windows and
        // wait for a key there instead of asking on stderr.
        options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
        // The program uses relative names such as img/img_input.jpg, so its files land in this
        // temporary directory.
        options.cwd = dir_.path();
        // Two minutes: a run that waits for a key that never comes ends as timed_out instead of
        // hanging the whole suite.
        options.timeout = std::chrono::milliseconds(120000);
        DetectRun run;
        run.process = test::run_process(argv, options);
        for (const std::string &line : test::lines_of(run.process.out)) {
            (is_picture_line(line) ? run.pictures : run.lines).push_back(line);
        }
        for (const std::string &line : test::lines_of(run.process.err)) {
            // The ending "] press Enter" is 13 characters long, and a line must be longer than
            // that to carry a stage name. Other messages on stderr, such as the one about
            // ROBOT_CAMERA, are passed over.
            if (line.size() > 13 && line.compare(line.size() - 13, 13, "] press Enter") == 0) {
                run.prompts.push_back(line);
            }
        }
        return run;
    }

  private:
    test::TempDir dir_;
};

// Used after every run, also where detection gives -1: the program reports that on stdout and
// still exits with 0. A crash shows up as a signal, a hang as timed_out.
void expect_clean_exit(const DetectRun &run) {
    EXPECT_FALSE(run.process.timed_out);
    EXPECT_EQ(run.process.signal, 0);
    EXPECT_EQ(run.process.exit_code, 0) << run.process.out << run.process.err;
}

// A scene of glyphs the size of a digit seen from 68 cm: the window is
// 96 < width < 216, 170 < height < 384.
const int kNear = 68;
const std::string kNearSize = size_line(96, 216, 170, 384);

TEST(DetectSizeWindow, FromTheDistance) {
    // The widths in this table equal 4800 and 10800 divided by (distance - 18), rounded down: 68
    // gives 96 and 216, 40 gives 218 and 490. The greatest heights at 40 and 21, 871 and 6399, are
    // one below the plain quotients of 19200, so do not replace the figures by that formula.
    struct Case {
        int distance;
        std::string size;
    } cases[] = {
        {40, size_line(218, 490, 387, 871)},       {50, size_line(150, 337, 266, 600)},
        {68, size_line(96, 216, 170, 384)},        {118, size_line(48, 108, 85, 192)},
        {19, size_line(4800, 10800, 8533, 19200)}, {20, size_line(2400, 5400, 4266, 9600)},
        {21, size_line(1600, 3600, 2844, 6399)},   {INT_MAX, size_line(0, 0, 0, 0)},
    };
    DetectDir dir;
    // A black frame has no contours, so the output is just the fixed lines and the size line under
    // test.
    std::string black = dir.camera("black.png", vision_test::blank_frame(cv::Scalar(0, 0, 0)));
    for (const Case &c : cases) {
        SCOPED_TRACE("distance " + std::to_string(c.distance));
        DetectRun run = dir.run({std::to_string(c.distance)}, black);
        expect_clean_exit(run);
        // The last line reports the input the program left unread, here none.
        EXPECT_EQ(run.lines, (std::vector<std::string>{"before = 0", "Start number_detect ", c.size,
                                                       summary_line(0, 0, 0), result_line(0, -1),
                                                       "unread = \"\""}));
    }
}

TEST(DetectSizeWindow, EighteenOrLessTakesNoPhotograph) {
    DetectDir dir;
    std::string digits =
        dir.camera("digits.png", vision_test::glyph_frame("7", {{100, 100, 120, 240}}));
    // At 18 the divisor of the window would be 0 and below it negative. INT_MIN is in the list
    // because subtracting from it overflows an int.
    for (int distance : {18, 17, 0, -5, INT_MIN}) {
        SCOPED_TRACE("distance " + std::to_string(distance));
        DetectRun run = dir.run({std::to_string(distance)}, digits, "x\n");
        expect_clean_exit(run);
        // The size line is missing here, so the call ends before the window is worked out. The
        // line "x" comes back as unread, shown with a '|' for its newline: no stage waited for a
        // key.
        EXPECT_EQ(run.process.out, "before = 0\nStart number_detect \nresult = -1, number = -1\n"
                                   "unread = \"x|\"\n");
        EXPECT_TRUE(run.prompts.empty());
        EXPECT_FALSE(fs::exists(dir.path("img/img_input.jpg")));
    }
}

TEST(DetectSizeWindow, TooCloseForTheFrameAcceptsNothing) {
    DetectDir dir;
    cv::Rect box7(100, 100, 120, 240), box3(300, 100, 120, 240);
    std::string digits = dir.camera("digits.png", vision_test::glyph_frame("73", {box7, box3}));
    // The smallest widths at these distances are 4800 and 2400, more than the 640 columns of the
    // frame, so the contours are listed but none can be accepted.
    for (int distance : {19, 20}) {
        SCOPED_TRACE("distance " + std::to_string(distance));
        DetectRun run = dir.run({std::to_string(distance)}, digits);
        expect_clean_exit(run);
        // Three fixed lines, three contours, the summary, the result and the unread input make
        // nine. Checked with ASSERT, as the indexes below would otherwise run past the end.
        ASSERT_EQ(run.lines.size(), 9u);
        EXPECT_EQ(run.lines[3], cntr_line(0, kFrame));
        // A dark box is traced along the light pixels around it, one pixel outside on each side:
        // the box at (100, 100) of 120 x 240 is listed at (99, 99) with 122 x 242.
        EXPECT_EQ(run.lines[4], cntr_line(1, traced_rect(box7)));
        EXPECT_EQ(run.lines[5], cntr_line(2, traced_rect(box3)));
        EXPECT_EQ(run.lines[6], summary_line(3, 0, 0));
        EXPECT_EQ(run.lines[7], result_line(0, -1));
        EXPECT_EQ(run.prompts, prompts_for(0));
        // Drawn in white only: no green on the label image.
        cv::Mat label = cv::imread(dir.path("img/img_label.jpg"));
        ASSERT_FALSE(label.empty());
        cv::Mat green;
        // Bounds in blue, green, red order, kept wide because JPEG smears colours. White fails
        // them through its high blue and red.
        cv::inRange(label, cv::Scalar(0, 160, 0), cv::Scalar(100, 255, 100), green);
        EXPECT_EQ(cv::countNonZero(green), 0);
    }
}

// A filled box whose traced rectangle has the given size, against the
// window at 68 cm; the bounds themselves are outside.
struct BoundCase {
    std::string name;
    int width, height; // of the traced rectangle
    bool accepted;
};

// Named in test listings by its case name, not a dump of its bytes.
void PrintTo(const BoundCase &c, std::ostream *os) {
    *os << c.name;
}

class DetectBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(DetectBounds, StrictOnAllFourSides) {
    const BoundCase &c = GetParam();
    // Centred in height so that even the tallest case fits: 384 rows start at y = 48 and end at
    // 432.
    cv::Rect traced(200, (480 - c.height) / 2, c.width, c.height);
    // The drawn box is one pixel smaller on each side than the rectangle to be traced: for a
    // traced 97 x 200 at (200, 140) it is 95 x 198 at (201, 141).
    cv::Rect shape(traced.x + 1, traced.y + 1, c.width - 2, c.height - 2);
    DetectDir dir;
    std::string camera = dir.camera("box.png", vision_test::glyph_frame("1", {shape}));
    DetectRun run = dir.run({std::to_string(kNear)}, camera);
    expect_clean_exit(run);
    std::vector<std::string> expected{"before = 0", "Start number_detect ", kNearSize,
                                      cntr_line(0, kFrame), cntr_line(1, traced)};
    // A refused box prints neither of these lines. An accepted one is contour 1, after the frame,
    // but label 0, since labels count accepted regions only.
    if (c.accepted) {
        expected.push_back(feature_line('1'));
        expected.push_back(label_line(0, 1, 1));
    }
    // The bool counts as 0 or 1: two contours are found either way, the frame and the box, while
    // labels and numbers follow acceptance.
    expected.push_back(summary_line(2, c.accepted, c.accepted));
    expected.push_back(result_line(c.accepted, c.accepted ? 1 : -1));
    expected.push_back("unread = \"\"");
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.prompts, prompts_for(c.accepted));
    // The region is printed one line per pixel row, so an accepted box of height 200 gives 200
    // picture lines.
    EXPECT_EQ(run.pictures.size(), c.accepted ? size_t(c.height) : 0u);
}

// Every bound is tried on the limit and one pixel inside it, while the other side stays well
// within the window. A comparison changed from < to <= would fail one of the cases on the limit.
INSTANTIATE_TEST_SUITE_P(Window68, DetectBounds,
                         ::testing::Values(BoundCase{"WidthAtMin", 96, 200, false},
                                           BoundCase{"WidthAboveMin", 97, 200, true},
                                           BoundCase{"WidthBelowMax", 215, 200, true},
                                           BoundCase{"WidthAtMax", 216, 200, false},
                                           BoundCase{"HeightAtMin", 150, 170, false},
                                           BoundCase{"HeightAboveMin", 150, 171, true},
                                           BoundCase{"HeightBelowMax", 150, 383, true},
                                           BoundCase{"HeightAtMax", 150, 384, false}),
                         [](const auto &info) { return info.param.name; });

// The bounding rectangles in the order the contour search lists them, for
// scenes of filled glyphs, whose outlines the blur does not move.
std::vector<cv::Rect> contour_order(const cv::Mat &frame) {
    cv::Mat grey, binary;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    // With THRESH_OTSU the 0 passed as level is ignored and the level is chosen from the picture.
    cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<std::vector<cv::Point>> contours;
    // RETR_LIST returns the contours without nesting, in the order found. That order decides
    // between regions with equal x, so the mode must stay the one that gives the program's order.
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> rects;
    for (const auto &contour : contours) {
        rects.push_back(cv::boundingRect(contour));
    }
    return rects;
}

// Glyphs placed so that the contour search meets them in another order than
// left to right; the regions must come out sorted by x.
struct OrderCase {
    std::string name;
    std::string glyphs;
    std::vector<cv::Rect> boxes;
    // Indexes into glyphs and boxes, so {1, 0} says that the second glyph drawn is the leftmost,
    // or is listed first where x is equal.
    std::vector<int> sorted; // glyph indices, left to right
    // In sorted order, not in the order of glyphs; -1 stands for a region that is no digit.
    std::vector<int> digits; // the classifier's result per sorted glyph
    // The first digit that was stored: {-1, 7} gives 7, and {-1} alone gives -1.
    int number;              // number_get afterwards
};

void PrintTo(const OrderCase &c, std::ostream *os) {
    *os << c.name;
}

class DetectOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(DetectOrder, ClassifiesLeftToRight) {
    const OrderCase &c = GetParam();
    DetectDir dir;
    std::string camera = dir.camera("scene.png", vision_test::glyph_frame(c.glyphs, c.boxes));
    // Equal x must keep the contour search's order: check that the scene
    // gives the order the case is written for.
    std::vector<cv::Rect> listed = contour_order(vision_test::glyph_frame(c.glyphs, c.boxes));
    // The place of a glyph in the contour search's list. A glyph that is not found gets the list's
    // length, so as the earlier of a pair it fails the check below.
    auto position = [&](int glyph) {
        return std::find(listed.begin(), listed.end(), traced_rect(c.boxes[glyph])) -
               listed.begin();
    };
    // Neighbours with different x need no check, since sorting alone settles their order. A
    // failure here means that the scene no longer suits the case, not that the program is wrong.
    for (size_t i = 0; i + 1 < c.sorted.size(); i++) {
        if (c.boxes[c.sorted[i]].x == c.boxes[c.sorted[i + 1]].x) {
            ASSERT_LT(position(c.sorted[i]), position(c.sorted[i + 1]))
                << "the contour search lists glyph " << c.sorted[i + 1] << " first";
        }
    }

    DetectRun run = dir.run({std::to_string(kNear)}, camera);
    expect_clean_exit(run);

    // One more than the glyphs, for the frame's own contour.
    int n = int(c.sorted.size()) + 1;
    std::vector<std::string> expected{"before = 0", "Start number_detect ", kNearSize,
                                      cntr_line(0, kFrame)};
    // The contours are numbered after sorting. The frame keeps index 0 because the glyphs of these
    // scenes all lie right of x = 0.
    for (int i = 0; i < int(c.sorted.size()); i++) {
        expected.push_back(cntr_line(i + 1, traced_rect(c.boxes[c.sorted[i]])));
    }
    int stored = 0;
    // The glyphs of these scenes all fit the window, so label i belongs to contour i + 1 and no
    // label is skipped, not even for an unreadable glyph.
    for (int i = 0; i < int(c.sorted.size()); i++) {
        expected.push_back(feature_line(c.glyphs[c.sorted[i]]));
        expected.push_back(label_line(i, i + 1, c.digits[i]));
        // Adds 1 for a digit and 0 for -1. For "7r3" that makes 2, so the summary reads 4
        // contours, 3 labels, 2 numbers and the result is 2.
        stored += c.digits[i] >= 0;
    }
    expected.push_back(summary_line(n, n - 1, stored));
    expected.push_back(result_line(stored, c.number));
    expected.push_back("unread = \"\"");
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.prompts, prompts_for(n - 1));

    // The region file holds the last accepted region.
    cv::Mat roi = cv::imread(dir.path("img/img_binr_roi.jpg"), cv::IMREAD_GRAYSCALE);
    // Each accepted region overwrites the file, so the rightmost glyph's size remains. Sizes alone
    // are compared; where the glyphs of a case are equally big this cannot tell which of them was
    // written.
    EXPECT_EQ(roi.size(), traced_rect(c.boxes[c.sorted.back()]).size());
}

// In the two-digit scenes number tells the order apart: 7 left of 3 must give 7, and 3 left of 7
// must give 3, whichever was drawn or found first.
INSTANTIATE_TEST_SUITE_P(
    Scenes, DetectOrder,
    ::testing::Values(
        // The contour search meets the higher glyph first.
        OrderCase{"RightOneFoundFirst",
                  "73",
                  {{60, 200, 120, 240}, {400, 20, 120, 240}},
                  {0, 1},
                  {7, 3},
                  7},
        OrderCase{"RightSevenFoundFirst",
                  "37",
                  {{60, 200, 120, 240}, {400, 20, 120, 240}},
                  {0, 1},
                  {3, 7},
                  3},
        OrderCase{"LeftOneFoundFirst",
                  "37",
                  {{400, 200, 120, 240}, {60, 20, 120, 240}},
                  {1, 0},
                  {7, 3},
                  7},
        // Equal x: the contour search lists the lower one first, and it
        // stays first (an order by y as well would swap them).
        OrderCase{"EqualXKeepsSearchOrder",
                  "73",
                  {{100, 10, 120, 200}, {100, 260, 120, 200}},
                  {1, 0},
                  {3, 7},
                  3},
        OrderCase{"EqualXOtherWayUp",
                  "37",
                  {{100, 10, 120, 200}, {100, 260, 120, 200}},
                  {1, 0},
                  {7, 3},
                  7},
        // The leftmost must pass the equal pair without reordering it.
        OrderCase{"EqualXPairRightOfTheFirst",
                  "r37",
                  {{300, 10, 120, 200}, {300, 260, 120, 200}, {60, 140, 120, 200}},
                  {2, 1, 0},
                  {7, 3, -1},
                  7},
        // A region the classifier cannot read between two digits: counted
        // and printed, never stored.
        OrderCase{"NoDigitBetweenDigits",
                  "7r3",
                  {{20, 120, 120, 240}, {250, 60, 120, 240}, {480, 200, 120, 240}},
                  {0, 1, 2},
                  {7, -1, 3},
                  7},
        OrderCase{
            "NoDigitFirst", "r7", {{40, 120, 120, 240}, {300, 60, 120, 240}}, {0, 1}, {-1, 7}, 7},
        OrderCase{"NoDigitOnly", "r", {{200, 120, 120, 240}}, {0}, {-1}, -1}),
    [](const auto &info) { return info.param.name; });

// Otsu picks level 0 for a frame of one grey: a black frame thresholds to
// all 0 and has no contour at all.
TEST(DetectFrame, WithoutContours) {
    DetectDir dir;
    // Text in place of a picture: if the region stage ran after all, it would overwrite this and
    // the check below would fail.
    test::write_file(dir.path("img/img_binr_roi.jpg"), "left from before");
    std::string camera = dir.camera("black.png", vision_test::blank_frame(cv::Scalar(0, 0, 0)));
    DetectRun run = dir.run({std::to_string(kNear)}, camera);
    expect_clean_exit(run);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"before = 0", "Start number_detect ", kNearSize,
                                                   summary_line(0, 0, 0), result_line(0, -1),
                                                   "unread = \"\""}));
    EXPECT_EQ(run.prompts, prompts_for(0));
    EXPECT_EQ(test::read_file(dir.path("img/img_binr_roi.jpg")), "left from before");
    // The fixed stages write their pictures even when nothing is found, at the size of the frame.
    for (const char *name : {"img/img_gray.jpg", "img/img_gaus.jpg", "img/img_binr.jpg"}) {
        cv::Mat written = cv::imread(dir.path(name), cv::IMREAD_GRAYSCALE);
        EXPECT_EQ(written.size(), cv::Size(640, 480)) << name;
    }
    cv::Mat input = cv::imread(dir.path("img/img_input.jpg"));
    cv::Mat label = cv::imread(dir.path("img/img_label.jpg"));
    ASSERT_EQ(label.size(), input.size());
    // NORM_INF is the greatest difference of a single value. Saving as JPEG once more may move it
    // by a level or two, while a drawn outline on black would move it by far more.
    EXPECT_LE(cv::norm(input, label, cv::NORM_INF), 2) << "the label image is the input";
}

// Any other single grey thresholds to all 255: one contour, the frame's own
// border, far too large for a digit and drawn in white only.
TEST(DetectFrame, UniformGreyIsTheFrameContourOnly) {
    // Level 1 is the darkest grey that is not black: one step above the frame without contours and
    // already a frame with one.
    for (cv::Scalar colour :
         {cv::Scalar(1, 1, 1), cv::Scalar(128, 128, 128), cv::Scalar(255, 255, 255)}) {
        SCOPED_TRACE("grey level " + std::to_string(colour[0]));
        DetectDir dir;
        std::string camera = dir.camera("plain.png", vision_test::blank_frame(colour));
        DetectRun run = dir.run({std::to_string(kNear)}, camera);
        expect_clean_exit(run);
        EXPECT_EQ(run.lines,
                  (std::vector<std::string>{"before = 0", "Start number_detect ", kNearSize,
                                            cntr_line(0, kFrame), summary_line(1, 0, 0),
                                            result_line(0, -1), "unread = \"\""}));
        EXPECT_EQ(run.prompts, prompts_for(0));
        // The one contour is refused, so no region picture may be written.
        EXPECT_FALSE(fs::exists(dir.path("img/img_binr_roi.jpg")));
        cv::Mat label = cv::imread(dir.path("img/img_label.jpg"));
        ASSERT_EQ(label.size(), cv::Size(640, 480));
        // at() takes the row first, so this is the middle of the top edge. The check tells
        // something for the two darker greys; on the white frame it holds with or without a
        // border.
        EXPECT_GT(label.at<cv::Vec3b>(0, 320)[1], 240) << "the border drawn white";
        EXPECT_NEAR(label.at<cv::Vec3b>(240, 320)[1], colour[1], 2) << "the inside untouched";
    }
}

TEST(DetectFrame, AcceptedRegionsAreMarkedGreen) {
    DetectDir dir;
    std::string camera =
        dir.camera("seven.png", vision_test::glyph_frame("7", {{100, 100, 120, 240}}));
    DetectRun run = dir.run({std::to_string(kNear)}, camera);
    expect_clean_exit(run);
    cv::Mat label = cv::imread(dir.path("img/img_label.jpg"));
    ASSERT_FALSE(label.empty());
    cv::Mat green;
    cv::inRange(label, cv::Scalar(0, 160, 0), cv::Scalar(100, 255, 100), green);
    // A thickness 3 outline of a 122 x 242 rectangle.
    EXPECT_GT(cv::countNonZero(green), 2 * (122 + 242));
    cv::Mat binary = cv::imread(dir.path("img/img_binr.jpg"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(binary.empty());
    // Row 200, column 200 lies inside the box, which spans x 100 to 219 and y 100 to 339. The
    // limits 64 and 192 leave room for JPEG noise around 0 and 255.
    EXPECT_LT(binary.at<uchar>(200, 200), 64) << "the 7's right bar";
    EXPECT_GT(binary.at<uchar>(300, 150), 192) << "ground inside the 7's box";
}

TEST(DetectCalls, SecondCallStartsAfresh) {
    DetectDir dir;
    std::string digits = dir.camera(
        "digits.png", vision_test::glyph_frame("73", {{60, 100, 120, 240}, {400, 100, 120, 240}}));
    std::string blank = dir.camera("blank.png", vision_test::blank_frame(cv::Scalar(0, 0, 0)));
    // Three calls in one process: two digits on camera 0, a black frame on camera 1, then a
    // distance that is refused. A digit left over from the first call would show up as a number
    // other than -1 in the later ones.
    DetectRun run = dir.run({"68", "dev=1", "68", "dev=0", "18"}, digits + "," + blank);
    expect_clean_exit(run);
    std::vector<std::string> results;
    for (const std::string &line : run.lines) {
        // rfind with position 0 looks at the start of the line alone, so it tests for a prefix.
        if (line.rfind("result = ", 0) == 0 || line.rfind("detected ", 0) == 0) {
            results.push_back(line);
        }
    }
    EXPECT_EQ(results, (std::vector<std::string>{summary_line(3, 2, 2), result_line(2, 7),
                                                 summary_line(0, 0, 0), result_line(0, -1),
                                                 result_line(-1, -1)}));
    EXPECT_EQ(run.lines.front(), "before = 0");
}

TEST(DetectCalls, SetDeviceChoosesTheCamera) {
    DetectDir dir;
    std::string three = dir.camera("a.png", vision_test::glyph_frame("3", {{100, 100, 120, 240}}));
    std::string seven = dir.camera("b.png", vision_test::glyph_frame("7", {{100, 100, 120, 240}}));
    // The same box holds a 3 on camera 0 and a 7 on camera 1, so the number tells which camera was
    // used. Without "dev=" it is camera 0; 2 is past the list of two and -1 before it, and both
    // give -1.
    struct Case {
        std::vector<std::string> args;
        std::string result;
    } cases[] = {
        {{"68"}, result_line(1, 3)},
        {{"dev=0", "68"}, result_line(1, 3)},
        {{"dev=1", "68"}, result_line(1, 7)},
        {{"dev=2", "68"}, result_line(-1, -1)},
        {{"dev=-1", "68"}, result_line(-1, -1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front());
        DetectRun run = dir.run(c.args, three + "," + seven);
        expect_clean_exit(run);
        ASSERT_GE(run.lines.size(), 2u);
        // The last line is the unread input, so the result of the last call is the one before it.
        EXPECT_EQ(run.lines[run.lines.size() - 2], c.result);
    }
}

TEST(DetectCalls, NoCameraStopsAfterTheSizeLine) {
    DetectDir dir;
    // No such file exists, so the camera cannot be opened. The window depends on the distance
    // alone and is printed before the photograph is taken, which is why the size line is still
    // there.
    DetectRun run = dir.run({"68"}, dir.path("no-camera"));
    expect_clean_exit(run);
    EXPECT_EQ(run.process.out, "before = 0\nStart number_detect \n" + kNearSize +
                                   "\nresult = -1, number = -1\nunread = \"\"\n");
    EXPECT_TRUE(run.prompts.empty());
    // img/ exists but stays empty: a failed capture ends the call before a stage can write its
    // picture.
    EXPECT_TRUE(fs::is_empty(dir.path("img")));
}

TEST(DetectWaits, OneLineOfInputPerStage) {
    DetectDir dir;
    std::string camera = dir.camera(
        "scene.png", vision_test::glyph_frame(
                         "7r3", {{20, 120, 120, 240}, {250, 60, 120, 240}, {480, 200, 120, 240}}));
    // Ten stages, ten lines: an empty one, and one longer than any line
    // buffer, which is still one Enter.
    std::string input = "\n" + std::string(10000, 'k') + "\n";
    // Eight more lines, keys 2 to 9, make ten with the two above, as many as the 4 + 2 * 3 waits
    // for three regions.
    for (int i = 2; i < 10; i++) {
        input += "key " + std::to_string(i) + "\n";
    }
    DetectRun run = dir.run({std::to_string(kNear)}, camera, input + "rest\n");
    expect_clean_exit(run);
    EXPECT_EQ(run.prompts, prompts_for(3));
    // The eleventh line must be left over. A long line taken for several Enters would leave more
    // than "rest", and a stage that read two lines would leave nothing.
    EXPECT_EQ(run.lines.back(), "unread = \"rest|\"");
    // The prompts belong on stderr; on stdout they would mix with the results.
    EXPECT_EQ(run.process.out.find("press Enter"), std::string::npos);
}

// An empty DISPLAY or WAYLAND_DISPLAY names no display: the terminal is used.
TEST(DetectWaits, EmptyDisplayVariablesMeanTheTerminal) {
    DetectDir dir;
    std::string camera =
        dir.camera("seven.png", vision_test::glyph_frame("7", {{100, 100, 120, 240}}));
    DetectRun run =
        dir.run({std::to_string(kNear)}, camera, "", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    expect_clean_exit(run);
    EXPECT_EQ(run.prompts, prompts_for(1));
    EXPECT_EQ(run.lines[run.lines.size() - 2], result_line(1, 7));
}

TEST(DetectWaits, EndOfInputGoesOnAtOnce) {
    DetectDir dir;
    std::string camera =
        dir.camera("seven.png", vision_test::glyph_frame("7", {{100, 100, 120, 240}}));
    // The last line has no newline: its end of input answers that wait too.
    DetectRun run = dir.run({std::to_string(kNear), std::to_string(kNear)}, camera, "one\ntwo");
    expect_clean_exit(run);
    EXPECT_EQ(run.prompts.size(), 2 * prompts_for(1).size());
    EXPECT_EQ(run.lines.back(), "unread = \"\"");
}

TEST(DetectSpeckles, ThousandsOfContours) {
    DetectDir dir;
    cv::Mat frame = vision_test::speckled_frame(7, 0.5);
    // Clears the left 200 columns to white so that the 7, drawn at x 40 to 159, has no speckles
    // touching it. A speckle joined to it would change its outline and perhaps its digit.
    cv::rectangle(frame, cv::Rect(0, 0, 200, 480), cv::Scalar(255, 255, 255), cv::FILLED);
    vision_test::draw_glyph(frame, '7', {40, 100, 120, 240});
    std::string camera = dir.camera("speckled.png", frame);
    DetectRun run = dir.run({std::to_string(kNear)}, camera);
    expect_clean_exit(run);

    std::vector<cv::Rect> rects;
    int labels = 0;
    for (const std::string &line : run.lines) {
        cv::Rect r;
        int i;
        // Just contour lines fill all five fields; other lines stop the scan early. %d skips the
        // blanks used as padding, so this also reads indexes that are wider than two digits.
        if (std::sscanf(line.c_str(), "cntr[%d] : x0 = %d, y0 = %d, width = %d, height = %d", &i,
                        &r.x, &r.y, &r.width, &r.height) == 5) {
            // The printed indexes must run from 0 without a gap, so no contour is left out of the
            // list.
            EXPECT_EQ(i, int(rects.size()));
            rects.push_back(r);
        }
        labels += line.rfind("label[", 0) == 0;
    }
    ASSERT_GT(rects.size(), 1000u) << "the scene should give thousands of contours";
    // Compares x alone. Contours with equal x may stand in any order here; the order cases check
    // those.
    EXPECT_TRUE(std::is_sorted(rects.begin(), rects.end(),
                               [](const cv::Rect &a, const cv::Rect &b) { return a.x < b.x; }));
    // The 7 is the one contour meant to fit the window; a second label would mean that a speckle
    // cluster was taken for a digit.
    EXPECT_EQ(labels, 1);
    auto summary =
        std::find(run.lines.begin(), run.lines.end(), summary_line(int(rects.size()), 1, 1));
    EXPECT_NE(summary, run.lines.end());
    EXPECT_EQ(run.lines[run.lines.size() - 2], result_line(1, 7));
}

TEST(DetectSpeckles, NumbersHoldAHundredDigits) {
    // From 718 cm the window is 6 < width < 15, 12 < height < 27: a grid of
    // small filled boxes, each a 1, more of them than the table holds.
    DetectDir dir;
    cv::Mat frame = vision_test::blank_frame();
    int boxes = 0;
    // Eighteen rows of 39 boxes, 702 in all. A box of 8 x 18 is traced as 10 x 20, inside the
    // window, and the steps of 16 and 26 leave 8 pixels between neighbours, so their outlines stay
    // apart.
    for (int y = 10; y + 20 < 480; y += 26) {
        for (int x = 10; x + 10 < 640; x += 16) {
            vision_test::draw_glyph(frame, '1', {x, y, 8, 18});
            boxes++;
        }
    }
    ASSERT_GT(boxes, 100);
    std::string camera = dir.camera("grid.png", frame);
    DetectRun run = dir.run({"718"}, camera);
    expect_clean_exit(run);
    ASSERT_GE(run.lines.size(), 3u);
    // All 702 boxes are still labelled and counted, 703 contours with the frame, while the stored
    // digits stop at 100. The result is the stored count, not the number of labels.
    EXPECT_EQ(run.lines[run.lines.size() - 3], summary_line(boxes + 1, boxes, 100));
    EXPECT_EQ(run.lines[run.lines.size() - 2], result_line(100, 1));
}

// The capture file missing or not an image: one line naming it, -1, and no
// window.
TEST(DetectCapture, EmptyOrUnreadable) {
    const std::string no_frame =
        "cannot read img/img_input.jpg: no frame was captured (does img/ exist?)";
    struct Case {
        std::string name;
        bool with_img;
        // "photo" is a marker for a real picture made below; other text is written to the file as
        // it stands.
        std::string left_over; // capture file content before the run, if any
        std::string message;
    } cases[] = {
        {"no img directory", false, "", no_frame},
        {"no frame, nothing left over", true, "", no_frame},
        {"no frame, garbage left over", true, "not a jpeg", no_frame},
        {"no frame, an earlier photograph left over", true, "photo", no_frame},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DetectDir dir(c.with_img);
        // A camera that opens but delivers no frame, so the call gets past the capture and fails
        // on reading the file.
        test::write_file(dir.path("empty.jpg"), "");
        if (c.left_over == "photo") {
            cv::Mat frame = vision_test::blank_frame();
            // A picture that can be decoded: if it were still there and read, contour lines would
            // appear in place of the message.
            vision_test::draw_glyph(frame, '7', {300, 200, 40, 70});
            ASSERT_TRUE(cv::imwrite(dir.path("img/img_input.jpg"), frame));
        } else if (!c.left_over.empty()) {
            test::write_file(dir.path("img/img_input.jpg"), c.left_over);
        }
        DetectRun run = dir.run({std::to_string(kNear)}, dir.path("empty.jpg"));
        expect_clean_exit(run);
        // The four cases must give the same output, so nothing left from an earlier run can change
        // what is reported.
        EXPECT_EQ(run.lines,
                  (std::vector<std::string>{"before = 0", "Start number_detect ", kNearSize,
                                            c.message, result_line(-1, -1), "unread = \"\""}));
        EXPECT_TRUE(run.prompts.empty());
    }
}

// Odd cameras: whatever they deliver ends in a digit, -1 or the one line
// about the capture, never in a crash.
TEST(DetectCapture, OddSources) {
    DetectDir dir;
    cv::Mat seven = vision_test::glyph_frame("7", {{100, 100, 120, 240}});
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", seven, jpeg);
    // The first half of a good JPEG. How much of it is decoded is up to the library, so for this
    // source any result line will do.
    test::write_file(dir.path("truncated.jpg"),
                     std::string(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)));
    test::write_file(dir.path("garbage.jpg"), std::string(5000, '\x5a'));
    test::write_file(dir.path("empty.png"), "");
    cv::Mat grey;
    cv::cvtColor(seven, grey, cv::COLOR_BGR2GRAY);
    // cv::Mat takes rows first: this is 4000 wide and 3000 high. The window is in pixels and does
    // not grow with the frame, so a 7 of the usual 120 x 240 is still accepted at 68 cm.
    cv::Mat huge(3000, 4000, CV_8UC3, cv::Scalar(255, 255, 255));
    vision_test::draw_glyph(huge, '7', {1000, 1000, 120, 240});
    struct Case {
        std::string name;
        std::string source;
        std::string result; // the result line, empty when any result will do
    } cases[] = {
        {"one pixel", dir.camera("pixel.png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 255, 255))),
         result_line(0, -1)},
        {"one dark pixel", dir.camera("dark.png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 0))),
         result_line(0, -1)},
        {"one row", dir.camera("row.png", cv::Mat(1, 640, CV_8UC3, cv::Scalar(90, 90, 90))),
         result_line(0, -1)},
        {"grey image", dir.camera("grey.png", grey), result_line(1, 7)},
        {"huge image", dir.camera("huge.png", huge), result_line(1, 7)},
        {"truncated jpeg", dir.path("truncated.jpg"), ""},
        {"garbage jpeg", dir.path("garbage.jpg"), result_line(-1, -1)},
        {"empty png", dir.path("empty.png"), result_line(-1, -1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the capture of the source before, so that no case starts with another one's
        // picture in place.
        fs::remove(dir.path("img/img_input.jpg"));
        DetectRun run = dir.run({std::to_string(kNear)}, c.source);
        expect_clean_exit(run);
        ASSERT_GE(run.lines.size(), 2u);
        const std::string &result = run.lines[run.lines.size() - 2];
        if (!c.result.empty()) {
            EXPECT_EQ(result, c.result);
        } else {
            // Any result is accepted, but the line must be there: a run that broke off earlier
            // would have something else in this place.
            EXPECT_EQ(result.rfind("result = ", 0), 0u) << result;
        }
    }
}

} // namespace
