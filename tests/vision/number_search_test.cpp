// The digit classifier: probes, feature line, region picture and the digit
// table, on regions whose answer is known.
#include "vision/number_search.h"

#include "tests/support/temp_dir.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Sends stdout (the classifier's printouts) to a file while it lives.
class StdoutCapture {
  public:
    StdoutCapture() : path_(dir_.file("stdout")) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    std::string text() {
        restore();
        return test::read_file(path_);
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

    test::TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

struct Printed {
    int result;
    std::string out;
};

Printed search(const cv::Mat &region) {
    StdoutCapture capture;
    int result = number_search(region);
    return {result, capture.text()};
}

// A region over a heap buffer of exactly its pixels: a read past the region
// is an overflow the sanitizer build reports.
class Region {
  public:
    Region(int rows, int cols, uchar ground)
        : pixels_(size_t(rows) * size_t(cols), ground), mat_(rows, cols, CV_8UC1, pixels_.data()) {}
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;

    Region &ink(int y, int x, uchar value = 0) {
        mat_.at<uchar>(y, x) = value;
        return *this;
    }
    const cv::Mat &mat() const { return mat_; }

  private:
    std::vector<uchar> pixels_;
    cv::Mat mat_;
};

std::string features(const int f[9]) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "f1=%d  f2=%d  f3=%d  f4=%d  f5=%d   f6=%d  f7=%d  f8=%d  f9=%d\n", f[0], f[1],
                  f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    return line;
}

std::string features(const std::string &bits) {
    int f[9];
    for (int i = 0; i < 9; i++) {
        f[i] = bits.at(i) - '0';
    }
    return features(f);
}

std::string picture_of(int rows, const std::string &row) {
    std::string picture;
    for (int y = 0; y < rows; y++) {
        picture += row + "\n";
    }
    return picture;
}

// The last line of the output is the feature line, the rest the picture.
std::string feature_line_of(const std::string &out) {
    size_t end = out.rfind('\n', out.size() - 2);
    return end == std::string::npos ? out : out.substr(end + 1);
}

struct SearchCase {
    std::string name;
    int rows, cols;
    uchar ground;
    std::function<void(Region &)> paint;
    int digit;
    std::string feature_bits; // f1..f9
    std::string picture;      // the whole picture; empty: not checked
};

void nothing(Region &) {}

// Named in test listings by its case name, not a dump of its bytes.
void PrintTo(const SearchCase &c, std::ostream *os) {
    *os << c.name;
}

class SearchTable : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTable, ClassifiesAndPrints) {
    const SearchCase &c = GetParam();
    Region region(c.rows, c.cols, c.ground);
    c.paint(region);
    Printed printed = search(region.mat());
    EXPECT_EQ(printed.result, c.digit);
    EXPECT_EQ(feature_line_of(printed.out), features(c.feature_bits));
    EXPECT_EQ(printed.out.size(),
              size_t(c.rows) * size_t(c.cols + 1) + features("000000000").size())
        << "a picture of W characters and a newline per row, then the feature line";
    if (!c.picture.empty()) {
        EXPECT_EQ(printed.out, c.picture + features(c.feature_bits));
    }
}

void ring(Region &r) {
    // Ink at both ends of rows 10 and 30 and across column 20 at rows 2-3
    // and 36-37; column 20 stays clear from row 10 to 29.
    for (int i = 2; i < 38; i++) {
        for (int t = 0; t < 2; t++) {
            r.ink(2 + t, i).ink(36 + t, i).ink(i, 2 + t).ink(i, 36 + t);
        }
    }
}

// Ink in every 7th column: a picture that differs from column to column, so
// that a mark out of place or lost where the output is cut into writes shows.
void every_7th_column(Region &r) {
    for (int y = 0; y < r.mat().rows; y++) {
        for (int x = 0; x < r.mat().cols; x += 7) {
            r.ink(y, x);
        }
    }
}

std::string every_7th_column_picture(int rows, int cols) {
    std::string row(size_t(cols), '1');
    for (int x = 0; x < cols; x += 7) {
        row[size_t(x)] = ' ';
    }
    return picture_of(rows, row);
}

const SearchCase search_cases[] = {
    {"AllInk1Wide", 8, 1, 0, nothing, 3, "010111111", picture_of(8, " ")},
    {"AllInk2Wide", 8, 2, 0, nothing, -1, "011111111", picture_of(8, "  ")},
    {"AllInk3Wide", 8, 3, 0, nothing, -1, "011111111", picture_of(8, "   ")},
    {"AllInk4Wide", 8, 4, 0, nothing, 1, "111111111", picture_of(8, "    ")},
    {"AllInk4x4", 4, 4, 0, nothing, 1, "111111111", picture_of(4, "    ")},
    {"AllInk40x40", 40, 40, 0, nothing, 1, "111111111", picture_of(40, std::string(40, ' '))},
    {"AllInk3Rows", 3, 10, 0, nothing, -1, "111101111", ""},
    {"AllInk2Rows", 2, 10, 0, nothing, -1, "111101111", ""},
    {"AllInk1Row", 1, 10, 0, nothing, -1, "111101011", ""},
    {"AllGround255", 8, 8, 255, nothing, -1, "000000000", picture_of(8, "11111111")},
    {"All200IsInkAndMark", 4, 4, 200, nothing, 1, "111111111", picture_of(4, "1111")},
    {"All200Larger", 9, 6, 200, nothing, 1, "111111111", picture_of(9, "111111")},
    {"All201", 4, 4, 201, nothing, -1, "000000000", picture_of(4, "1111")},
    {"Ink199Blank", 4, 4, 199, nothing, 1, "111111111", picture_of(4, "    ")},
    // 13 x 27: rows 6 and 20, column 6, left quarter columns 0 to 2.
    {"Lines13x27Col3OutsideQuarter", 27, 13, 255, [](Region &r) { r.ink(6, 3); }, -1, "000000000",
     ""},
    {"Lines13x27Col2InQuarter", 27, 13, 255, [](Region &r) { r.ink(6, 2); }, -1, "100000000", ""},
    {"Lines13x27LowerIsRow20", 27, 13, 255, [](Region &r) { r.ink(20, 0); }, -1, "001000000", ""},
    {"Lines13x27Row18NoLine", 27, 13, 255, [](Region &r) { r.ink(18, 0); }, -1, "000000000", ""},
    {"Lines13x27CentreIsCol6", 27, 13, 255, [](Region &r) { r.ink(20, 6); }, -1, "000101001", ""},
    {"CrossingUpper", 40, 40, 255, [](Region &r) { r.ink(10, 20); }, -1, "010000110", ""},
    {"CrossingLower", 40, 40, 255, [](Region &r) { r.ink(30, 20); }, -1, "000101001", ""},
    {"Ring", 40, 40, 255, ring, 0, "111111000", ""},
    {"AllOnes12x40Is8", 40, 12, 0, [](Region &r) { r.ink(10, 6, 255).ink(30, 6, 255); }, 8,
     "111111100", ""},
    {"AllOnes11x40Is1", 40, 11, 0, [](Region &r) { r.ink(10, 5, 255).ink(30, 5, 255); }, 1,
     "111111100", ""},
    {"AllOnes12x40UpperCrossingIs1", 40, 12, 0, [](Region &r) { r.ink(30, 6, 255); }, 1,
     "111111110", ""},
    {"AllOnes12x40LowerCrossingIs1", 40, 12, 0, [](Region &r) { r.ink(10, 6, 255); }, 1,
     "111111101", ""},
    {"Picture3x2", 2, 3, 255,
     [](Region &r) { r.ink(0, 0, 0).ink(0, 1, 255).ink(0, 2, 255).ink(1, 1, 200).ink(1, 2, 199); },
     -1, "000101001", " 11\n11 \n"},
    // The picture goes out in pieces of 16 384 characters: rows that end
    // exactly at a piece's end, a row cut by one, and a row longer than one.
    {"PictureEndsWithAPiece", 128, 127, 255, every_7th_column, 1, "111111111",
     every_7th_column_picture(128, 127)},
    {"PictureRowAcrossPieces", 200, 100, 255, every_7th_column, -1, "111100000",
     every_7th_column_picture(200, 100)},
    {"PictureRowLongerThanAPiece", 3, 16400, 255, every_7th_column, -1, "111100000",
     every_7th_column_picture(3, 16400)},
};

INSTANTIATE_TEST_SUITE_P(Regions, SearchTable, ::testing::ValuesIn(search_cases),
                         [](const auto &info) { return info.param.name; });

// The digit table, written out again, for a pattern of f1..f7.
int expected_digit(int pattern) {
    switch (pattern) {
    case 0b1111110:
        return 0;
    case 0b0110111:
        return 2;
    case 0b0101111:
        return 3;
    case 0b1101001:
        return 4;
    case 0b1001111:
        return 5;
    case 0b1011111:
        return 6;
    case 0b1101100:
        return 7;
    case 0b1111111:
        return 8; // square region, both crossings clear
    case 0b1101111:
        return 9;
    default:
        return -1;
    }
}

TEST(SearchPatterns, EveryPatternOfSevenProbes) {
    // One ink pixel inside each probe's stretch and nowhere on another:
    // f1 (10,0), f2 (10,39), f3 (30,0), f4 (30,39), f5 (0,20), f6 (39,20),
    // f7 (20,20) in a 40 x 40 region.
    const int at[7][2] = {{10, 0}, {10, 39}, {30, 0}, {30, 39}, {0, 20}, {39, 20}, {20, 20}};
    for (int pattern = 0; pattern < 128; pattern++) {
        Region region(40, 40, 255);
        std::string bits;
        for (int i = 0; i < 7; i++) {
            bool set = pattern & (1 << (6 - i));
            bits += set ? '1' : '0';
            if (set) {
                region.ink(at[i][0], at[i][1]);
            }
        }
        SCOPED_TRACE("f1..f7 = " + bits);
        Printed printed = search(region.mat());
        EXPECT_EQ(printed.result, expected_digit(pattern));
        EXPECT_EQ(feature_line_of(printed.out), features(bits + "00"));
    }
}

TEST(SearchPatterns, EveryDigitCanBeTheResult) {
    std::vector<bool> seen(10, false);
    const int patterns[] = {0b1111110, 0b0110111, 0b0101111, 0b1101001, 0b1001111,
                            0b1011111, 0b1101100, 0b1111111, 0b1101111};
    for (int pattern : patterns) {
        seen[expected_digit(pattern)] = true;
    }
    Region one(40, 40, 0);
    StdoutCapture capture;
    seen[number_search(one.mat())] = true;
    capture.text();
    for (int digit = 0; digit < 10; digit++) {
        EXPECT_TRUE(seen[digit]) << digit;
    }
}

// A view shares a larger image's rows: its pixels lie one parent stride
// apart, and the parent's pixels around it must not be read.
struct ViewCase {
    std::string name;
    uchar parent_ground;
    cv::Rect area;
    uchar ground;
    std::function<void(cv::Mat &)> paint;
    int digit;
    std::string feature_bits;
    std::string picture;
};

void PrintTo(const ViewCase &c, std::ostream *os) {
    *os << c.name;
}

class SearchView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(SearchView, ReadsOnlyTheView) {
    const ViewCase &c = GetParam();
    Region parent(100, 90, c.parent_ground);
    cv::Mat view = parent.mat()(c.area);
    view.setTo(c.ground);
    c.paint(view);
    cv::Mat before = parent.mat().clone();
    Printed printed = search(view);
    EXPECT_EQ(printed.result, c.digit);
    EXPECT_EQ(feature_line_of(printed.out), features(c.feature_bits));
    if (!c.picture.empty()) {
        EXPECT_EQ(printed.out, c.picture + features(c.feature_bits));
    }
    EXPECT_EQ(cv::norm(before, parent.mat(), cv::NORM_INF), 0) << "the region was written";
}

void ring_view(cv::Mat &view) {
    Region ringed(40, 40, 255);
    ring(ringed);
    ringed.mat().copyTo(view);
}

const ViewCase view_cases[] = {
    {"RingInInk", 0, cv::Rect(30, 20, 40, 40), 255, ring_view, 0, "111111000", ""},
    {"InkInGround", 255, cv::Rect(13, 7, 40, 40), 0, [](cv::Mat &) {}, 1, "111111111", ""},
    {"CrossingInInk", 0, cv::Rect(50, 60, 40, 40), 255, [](cv::Mat &v) { v.at<uchar>(10, 20) = 0; },
     -1, "010000110", ""},
    {"PictureAtRightEdge", 100, cv::Rect(87, 98, 3, 2), 255,
     [](cv::Mat &v) {
         v.at<uchar>(0, 0) = 0;
         v.at<uchar>(1, 1) = 200;
         v.at<uchar>(1, 2) = 199;
     },
     -1, "000101001", " 11\n11 \n"},
    {"LastRowsOfParent", 0, cv::Rect(0, 92, 90, 8), 255, [](cv::Mat &) {}, -1, "000000000",
     picture_of(8, std::string(90, '1'))},
};

INSTANTIATE_TEST_SUITE_P(Views, SearchView, ::testing::ValuesIn(view_cases),
                         [](const auto &info) { return info.param.name; });

// Regions no pixel can be read from: only the feature line, all zeros.
TEST(SearchUnreadable, GivesMinusOneAndAZeroFeatureLine) {
    Region parent(20, 20, 0);
    int sizes3[] = {4, 4, 4};
    struct Case {
        const char *name;
        cv::Mat region;
    } cases[] = {
        {"no matrix", cv::Mat()},
        {"no rows", cv::Mat(0, 5, CV_8UC1)},
        {"view without columns", parent.mat()(cv::Rect(3, 3, 0, 5))},
        {"view without rows", parent.mat()(cv::Rect(3, 3, 5, 0))},
        {"three channels", cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0))},
        {"16 bit", cv::Mat(8, 8, CV_16UC1, cv::Scalar(0))},
        {"float", cv::Mat(8, 8, CV_32FC1, cv::Scalar(0))},
        {"three dimensions", cv::Mat(3, sizes3, CV_8UC1, cv::Scalar(0))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Printed printed = search(c.region);
        EXPECT_EQ(printed.result, -1);
        EXPECT_EQ(printed.out, features("000000000"));
    }
}

TEST(SearchInPlace, LeavesTheRegionAsItWas) {
    Region region(40, 40, 255);
    ring(region);
    cv::Mat before = region.mat().clone();
    const uchar *data = region.mat().data;
    search(region.mat());
    EXPECT_EQ(region.mat().data, data);
    EXPECT_EQ(cv::norm(before, region.mat(), cv::NORM_INF), 0);
}

} // namespace
