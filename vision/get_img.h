#ifndef VISION_GET_IMG_H
#define VISION_GET_IMG_H

/* Photographs one frame with camera `device` at the requested size (the
 * camera may deliver another) and writes it to path. 0 when the camera
 * opened, whatever happened after; -1 when it did not. Blocks while the
 * camera opens. $ROBOT_CAMERA, when set, lists the sources the indices name. */
int get_img(const char *path, int device, int width, int height);

#endif
