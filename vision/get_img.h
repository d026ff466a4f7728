#ifndef VISION_GET_IMG_H
#define VISION_GET_IMG_H

/* Photographs one frame with camera `device` at the requested size (the
 * camera may deliver another) and writes it to path; a capture that gives
 * no frame removes path. 0 when the camera opened, whatever it gave; -1 when
 * it did not, or when path can be neither written nor removed (it would
 * still hold an earlier frame; one line on standard error). Blocks while
 * the camera opens. $ROBOT_CAMERA, when set, lists the sources the indices name. */
int get_img(const char *path, int device, int width, int height);

#endif
