#ifndef VISION_NUMBER_SEARCH_H
#define VISION_NUMBER_SEARCH_H

#include <opencv2/core.hpp>

/* Classifies one 8-bit single-channel region (dark digit on light ground):
 * 0..9, or -1. Prints the region picture and the feature line. Reads the
 * region in place and allocates nothing. */
int number_search(cv::Mat region);

#endif
