#ifndef VISION_DISPLAY_H
#define VISION_DISPLAY_H

#include <opencv2/core.hpp>

/* Shows image in the window titled title and waits, without time limit, for
 * one key pressed in a window; a line on stderr tells the operator so. The
 * windows open in a cascade from the top-left corner, each sized to fit the
 * screen. Without a display (neither DISPLAY nor WAYLAND_DISPLAY) it asks for
 * Enter on stderr instead and reads one line of stdin; at the end of input it
 * goes on at once. Errors of the image library pass through. */
void display_show(const char *title, const cv::Mat &image);

#endif
