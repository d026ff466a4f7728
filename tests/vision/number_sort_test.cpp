// The rectangle order of the detection: by x, smallest first, equal x in the
// order the contour search gave them, exactly as the step-by-step exchange
// sort leaves them.
#include "vision/number_detect.h"

#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// The exchange sort, step for step: each pass bubbles the smallest x of the
// unsorted tail down to position i; only a strictly greater x swaps.
void exchange_sort(std::vector<cv::Rect> &rects) {
    int n = (int)rects.size();
    for (int i = 0; i < n - 1; i++) {
        for (int j = n - 1; j > i; j--) {
            if (rects[j - 1].x > rects[j].x) {
                std::swap(rects[j - 1], rects[j]);
            }
        }
    }
}

struct Table {
    std::string name;
    int count;
    int x_min;
    int x_max; // a narrow range makes many equal x
    unsigned seed;
};

std::ostream &operator<<(std::ostream &out, const Table &table) {
    return out << table.name;
}

// Each rectangle carries its contour index in y, so an order that differs
// only among equal x shows.
std::vector<cv::Rect> random_table(const Table &table) {
    std::mt19937 random(table.seed);
    std::uniform_int_distribution<int> x(table.x_min, table.x_max);
    std::uniform_int_distribution<int> size(1, 50);
    std::vector<cv::Rect> rects;
    for (int i = 0; i < table.count; i++) {
        rects.emplace_back(x(random), i, size(random), size(random));
    }
    return rects;
}

class SortRects : public testing::TestWithParam<Table> {};

TEST_P(SortRects, SameOrderAsTheExchangeSort) {
    std::vector<cv::Rect> expected = random_table(GetParam());
    std::vector<cv::Rect> sorted = expected;
    exchange_sort(expected);
    number_sort_rects(sorted.data(), (int)sorted.size());
    ASSERT_EQ(sorted.size(), expected.size());
    for (size_t i = 0; i < sorted.size(); i++) {
        ASSERT_EQ(sorted[i], expected[i]) << "at position " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SortRects,
    testing::Values(Table{"empty", 0, 0, 0, 1}, Table{"one", 1, 5, 5, 1},
                    Table{"two_equal", 2, 7, 7, 1}, Table{"all_equal_x", 200, 42, 42, 2},
                    Table{"two_values_of_x", 500, 0, 1, 3}, Table{"ten_values_of_x", 1000, 0, 9, 4},
                    Table{"negative_x", 300, -20, 20, 5}, Table{"frame_wide", 3000, 0, 639, 6},
                    Table{"speckled_frame", 10000, 0, 639, 7}),
    [](const testing::TestParamInfo<Table> &info) { return info.param.name; });

TEST(SortRects, NegativeCountTouchesNothing) {
    std::vector<cv::Rect> rects = {{3, 0, 1, 1}, {1, 1, 1, 1}};
    std::vector<cv::Rect> before = rects;
    number_sort_rects(rects.data(), -1);
    EXPECT_EQ(rects, before);
}

} // namespace
