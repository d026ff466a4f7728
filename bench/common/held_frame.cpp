/*
 * Defines the capture and codec functions under their real names, so calls linked here land in
 * these; the returned Mat shares held_frame's pixels.
 */
#include "bench/common/held_frame.h"

#include "vision/get_img.h"

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace bench {

cv::Mat held_frame;

} // namespace bench

int get_img(const char *, int, int, int) {
    return 0;
}
cv::Mat cv::imread(const cv::String &, int) {
    return bench::held_frame;
}
bool cv::imwrite(const cv::String &, cv::InputArray, const std::vector<int> &) {
    return true;
}
