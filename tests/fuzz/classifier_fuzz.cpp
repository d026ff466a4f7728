// The digit classifier on arbitrary small regions: any size from 1 x 1 up,
// any grey levels. It must give a digit or -1 and leave the region as it was.
#include "tests/fuzz/check.h"
#include "vision/number_search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The region picture and the feature line are not what is under test.
    return freopen("/dev/null", "w", stdout) == nullptr ? -1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    int width = 1 + data[0] % 64;
    int height = 1 + data[1] % 64;
    cv::Mat region(height, width, CV_8UC1, cv::Scalar(255));
    size_t pixels = std::min(size - 2, region.total());
    std::memcpy(region.data, data + 2, pixels);
    cv::Mat before = region.clone();
    int digit = number_search(region);
    FUZZ_CHECK(digit >= -1 && digit <= 9);
    FUZZ_CHECK(cv::countNonZero(region != before) == 0);
    // A view inside a larger image (the pipeline's case) reads the same.
    cv::Mat frame(height + 4, width + 4, CV_8UC1, cv::Scalar(0));
    region.copyTo(frame(cv::Rect(2, 2, width, height)));
    FUZZ_CHECK(number_search(frame(cv::Rect(2, 2, width, height))) == digit);
    return 0;
}
