#ifndef TESTS_VISION_SCENES_H
#define TESTS_VISION_SCENES_H

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vision_test {

// Block glyphs drawn black, each one connected shape filling its box, made
// so that the classifier's probes see a known digit:
//   '1' a filled box (every probe inked),
//   '3' three bars joined by a right bar,
//   '7' a top bar, a short left stub and a right bar,
//   'r' a top bar and a left bar: a pattern of no digit (-1).
void draw_glyph(cv::Mat &frame, char glyph, const cv::Rect &box);

// A 640 x 480 colour frame of one colour.
cv::Mat blank_frame(const cv::Scalar &colour = cv::Scalar(255, 255, 255));

// A white frame with glyphs[i] drawn in boxes[i].
cv::Mat glyph_frame(const std::string &glyphs, const std::vector<cv::Rect> &boxes);

// The contour of a black shape on white runs along the white pixels around
// it, so its bounding rectangle is one pixel larger on every side.
cv::Rect traced_rect(const cv::Rect &shape);

// Seeded black 3 x 3 specks on white, one in about `black_fraction` of the
// 6 x 6 cells: thousands of small contours that survive the blur.
cv::Mat speckled_frame(unsigned seed, double black_fraction);

} // namespace vision_test

#endif
