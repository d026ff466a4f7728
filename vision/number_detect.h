#ifndef VISION_NUMBER_DETECT_H
#define VISION_NUMBER_DETECT_H

#include <opencv2/core.hpp>

/* Photographs the wall distance_cm away and stores its digits, leftmost
 * first. Result: the count of digits stored, or -1 when distance_cm <= 18,
 * the camera does not open or the capture file is empty. Waits for a key
 * (Enter without a display) at every display step. Errors of the image
 * library pass through. */
int number_detect(int distance_cm);

/* Orders the first n rectangles by x, smallest first; equal x keep their
 * order. n <= 0 does nothing. */
void number_sort_rects(cv::Rect *rects, int n);

/* Camera index for the next number_detect; not checked. */
void number_set_device(int device);

/* The leftmost digit of the last detection, or -1 when it stored none
 * (0 before any detection). */
void number_get(int *number);

#endif
