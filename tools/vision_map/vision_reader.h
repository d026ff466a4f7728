#ifndef TOOLS_VISION_MAP_VISION_READER_H
#define TOOLS_VISION_MAP_VISION_READER_H

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vision_map {

struct Reading {
    int count = -1;    // what number_detect gave
    int leftmost = -1; // what number_get gave after it
};

// Runs number_detect on frames as align_read_run would, without an operator:
// a private working directory holding img/, ROBOT_CAMERA naming the frame,
// no display and standard input at its end, so every key wait goes straight
// on. It changes process-wide settings (working directory, environment,
// standard input) and restores them when it goes: one at a time per process.
class VisionReader {
  public:
    VisionReader();
    ~VisionReader();
    VisionReader(const VisionReader &) = delete;
    VisionReader &operator=(const VisionReader &) = delete;

    // Photographs frame at distance_cm; the pipeline's output is silenced.
    // Errors of the image library pass through.
    Reading read(const cv::Mat &frame, int distance_cm);

  private:
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };

    std::string dir_;
    std::string old_cwd_;
    std::vector<Saved> saved_env_;
    int old_stdin_ = -1;
};

} // namespace vision_map

#endif
