// The sheet a user prints: a page per digit at 300 dpi on A4, each digit at
// the wall's true size, and a wall too large for the page refused.
#include "tests/support/process.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

namespace fs = std::filesystem;
using test::bin_path;
using test::run_process;

constexpr double px_per_cm = 300 / 2.54;

struct Sheets : ::testing::Test {
    fs::path dir =
        fs::temp_directory_path() /
        ("wall_sheet_test_" +
         std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Sheets, APageADigitAtTrueSize) {
    auto result = run_process({bin_path("wall_sheet"), "--out", (dir / "w").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(dir / "w-3.png")) << "the built-in wall has two digits";
    for (const char *name : {"w-1.png", "w-2.png"}) {
        SCOPED_TRACE(name);
        cv::Mat page = cv::imread((dir / name).string(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(page.cols, 2480) << "21 cm at 300 dpi";
        EXPECT_EQ(page.rows, 3508) << "29.7 cm at 300 dpi";
        // The digit's band, between the scale bar and the marks below it.
        cv::Rect band(0, std::lround(3.7 * px_per_cm), page.cols, std::lround(21.6 * px_per_cm));
        cv::Mat ink = page(band) < 20;
        cv::Rect digit = cv::boundingRect(ink);
        EXPECT_NEAR(digit.width, 12 * px_per_cm, 2) << "12 cm wide";
        EXPECT_NEAR(digit.height, 21.3 * px_per_cm, 2) << "21.3 cm high";
    }
}

TEST_F(Sheets, ADigitLargerThanThePageIsRefused) {
    std::ofstream(dir / "big.json") << R"({"wall": {"digit_height_cm": 40}})";
    auto result = run_process({bin_path("wall_sheet"), "--world", (dir / "big.json").string(),
                               "--out", (dir / "w").string()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("does not fit on A4"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "w-1.png"));
}

} // namespace
