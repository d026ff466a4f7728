#include "vision/get_img.h"

#include <errno.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <unistd.h>

/* Entry `device` of the comma-separated $ROBOT_CAMERA. 1 with the entry, 0
 * when the variable is unset or empty (real cameras), -1 when the index has
 * no entry. */
static int camera_source(int device, std::string *source) {
    const char *list = getenv("ROBOT_CAMERA");
    if (list == NULL || list[0] == '\0') {
        return 0;
    }
    if (device < 0) {
        return -1;
    }
    const char *entry = list;
    for (int i = 0; i < device; i++) {
        entry = strchr(entry, ',');
        if (entry == NULL) {
            return -1;
        }
        entry++;
    }
    const char *end = strchr(entry, ',');
    std::string found(entry, end == NULL ? strlen(entry) : (size_t)(end - entry));
    if (found.empty()) {
        return -1;
    }
    *source = found;
    return 1;
}

static bool is_still_image(const std::string &source) {
    static const char *const extensions[] = {".jpg", ".jpeg", ".jpe",  ".png", ".bmp", ".dib",
                                             ".tif", ".tiff", ".webp", ".pbm", ".pgm", ".ppm",
                                             ".pnm", ".pxm",  ".sr",   ".ras", ".jp2"};
    size_t dot = source.rfind('.');
    if (dot == std::string::npos || source.find('/', dot) != std::string::npos) {
        return false;
    }
    for (const char *extension : extensions) {
        if (strcasecmp(source.c_str() + dot, extension) == 0) {
            return true;
        }
    }
    return false;
}

/* A capture that yields no frame must not leave an earlier one in the file
 * for the reader to take as this one: the file goes. (OpenCV 4 also rejects
 * an empty image with an exception.) -1 when it cannot go either. */
static int write_frame(const char *path, const cv::Mat &frame) {
    if (!frame.empty() && cv::imwrite(path, frame)) {
        return 0;
    }
    if (unlink(path) == 0 || errno == ENOENT) {
        return 0;
    }
    fprintf(stderr, "cannot replace %s (%s): the frame in it is an earlier one\n", path,
            strerror(errno));
    return -1;
}

/* A leftover $ROBOT_CAMERA on the robot would silently stand in for the
 * camera: said once per process. */
static void report_override(int device, const std::string &source) {
    static int reported;
    if (!reported) {
        reported = 1;
        fprintf(stderr, "camera %d is %s: ROBOT_CAMERA is set (unset it to use the camera)\n",
                device, source.c_str());
    }
}

static void report_unopened(int device, const char *source) {
    if (source != NULL) {
        fprintf(stderr, "camera %d did not open: %s from ROBOT_CAMERA is not readable\n", device,
                source);
    } else {
        fprintf(stderr, "camera %d did not open: is it plugged in (/dev/video%d) and free?\n",
                device, device);
    }
}

/* VideoCapture opens a lone still only through FFmpeg (its image-sequence
 * reader wants a number in the name), whose JPEG colours differ from
 * imread's: a still is read directly. It "opens" when the file is readable
 * and delivers its own size, as a camera ignoring the size request does. */
static int get_still(cv::Mat *frame, const std::string &source) {
    if (access(source.c_str(), R_OK) != 0) {
        return -1;
    }
    *frame = cv::imread(source, cv::IMREAD_COLOR);
    return 0;
}

/* 0 when the camera opened, with what it gave (perhaps nothing) in *frame. */
static int get_frame(cv::Mat *frame, int device, int width, int height, int seam,
                     const std::string &source) {
    if (seam > 0 && is_still_image(source)) {
        return get_still(frame, source);
    }
    /* A missing file is no camera; asking every backend for it only fills
     * the terminal with their complaints. */
    if (seam > 0 && source.find("://") == std::string::npos && access(source.c_str(), F_OK) != 0) {
        return -1;
    }
    cv::VideoCapture camera;
    if (seam > 0) {
        camera.open(source);
    } else {
        camera.open(device);
    }
    if (!camera.isOpened()) {
        return -1;
    }
    camera.set(cv::CAP_PROP_FRAME_WIDTH, (double)width);
    camera.set(cv::CAP_PROP_FRAME_HEIGHT, (double)height);
    camera.read(*frame);
    return 0;
}

int get_img(const char *path, int device, int width, int height) {
    std::string source;
    int seam = camera_source(device, &source);
    if (seam < 0) {
        fprintf(stderr, "camera %d did not open: ROBOT_CAMERA names no source for it\n", device);
        return -1;
    }
    if (seam > 0) {
        report_override(device, source);
    }
    cv::Mat frame;
    if (get_frame(&frame, device, width, height, seam, source) != 0) {
        report_unopened(device, seam > 0 ? source.c_str() : NULL);
        return -1;
    }
    return write_frame(path, frame);
}
