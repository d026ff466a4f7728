#ifndef SIM_CAMERA_H
#define SIM_CAMERA_H

#include "sim/trace.h"
#include "sim/world.h"
#include "sim/world_config.h"

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The robot's camera: a pinhole 18 cm ahead of the pose point at the height
// of the digits' centre, looking along the heading. A focal length of 600 px
// makes a 12 cm digit 7200 / (d - 18) px wide at ranger distance d.
namespace camera_model {
constexpr int width_px = 640;
constexpr int height_px = 480;
constexpr double focal_px = 600;
constexpr double wall_half_width_cm = 200;
constexpr double wall_half_height_cm = 150;
} // namespace camera_model

// One printed digit at px_per_cm, 255 where the ink is and 0 on paper, in
// the wall's font: digit_height_cm high, and digit_width_cm wide or, for a
// face whose figures are wider, as wide as the figure, centred on the cell.
cv::Mat digit_ink(const WorldConfig &config, char digit, double px_per_cm);

// The 640 x 480 BGR frame seen from pose: the wall with the config's digits
// (dark glyphs of the wall's font on light paper) and, when config.camera_clutter,
// a few marks of other sizes; lit by a gradient, blurred by a Gaussian of
// sigma `blur` px (0: sharp), with Gaussian noise of `noise` grey levels
// drawn from `seed`. The same arguments give the same frame.
cv::Mat render_view(const WorldConfig &config, const Pose &pose, double noise, double blur,
                    unsigned seed);

// Keeps frame_path holding what the camera sees now. Each frame is written
// whole to a temporary file beside it and renamed over it, so a reader
// never opens half a JPEG.
class Camera {
  public:
    Camera(World &world, Trace &trace, std::string frame_path);

    // Redraws when the pose changed since the last frame (and on the first
    // call), tracing "camera" {file, x, y, heading}. Cheap otherwise; does
    // nothing when the world has no camera.
    void update();

    // Frames written so far.
    unsigned long frames() const { return frames_; }

  private:
    bool write_atomically(const std::vector<unsigned char> &jpeg);

    World &world_;
    Trace &trace_;
    std::string frame_path_;
    std::optional<unsigned long> drawn_version_;
    unsigned long frames_ = 0;
};

} // namespace sim

#endif
