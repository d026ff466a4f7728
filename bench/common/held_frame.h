#ifndef BENCH_COMMON_HELD_FRAME_H
#define BENCH_COMMON_HELD_FRAME_H

// A bench that compiles held_frame.cpp into itself stands in for the capture
// and the codec: get_img captures nothing, cv::imread gives the held frame
// and cv::imwrite writes nowhere, so what it times is the compute.
#include <opencv2/core.hpp>

namespace bench {

extern cv::Mat held_frame;

} // namespace bench

#endif
