#include "vision/number_detect.h"

#include "vision/display.h"
#include "vision/get_img.h"
#include "vision/number_search.h"
#include "vision/stdout_write.h"

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

#define NUMBERS_MAX 100
#define CAPTURE_FILE "img/img_input.jpg"

static int device_cap;
static int numbers[NUMBERS_MAX];

/* get_img succeeds whenever the camera opened, so an absent frame shows up
 * only here. */
static int read_capture(cv::Mat *input) {
    cv::Mat image = cv::imread(CAPTURE_FILE, cv::IMREAD_COLOR);
    if (image.empty()) {
        if (access(CAPTURE_FILE, F_OK) != 0) {
            puts("cannot read " CAPTURE_FILE ": no frame was captured (does img/ exist?)");
        } else {
            puts("cannot read " CAPTURE_FILE ": not an image");
        }
        return -1;
    }
    *input = image;
    return 0;
}

/* "%*d" of value into at; gives the end. */
static char *put_int(char *at, int value, int width) {
    char digits[12];
    int n = 0;
    unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        digits[n++] = '-';
    }
    for (int pad = width - n; pad > 0; pad--) {
        *at++ = ' ';
    }
    while (n > 0) {
        *at++ = digits[--n];
    }
    return at;
}

static char *put_text(char *at, const char *text) {
    while (*text != '\0') {
        *at++ = *text++;
    }
    return at;
}

/* The lines printf("cntr[%2d] : x0 = %3d, y0 = %3d, width = %3d, height =
 * %3d\n") would give, one per rectangle (thousands on a speckled frame),
 * formatted by hand: a library loaded with OpenCV (libquadmath) registers
 * printf types, which sends every printf of the process down glibc's slow
 * path. */
#define LINE_MAX_LEN 112
#define LINES_CHUNK 8192

static char *put_cntr_line(char *at, int i, const cv::Rect &r) {
    at = put_text(at, "cntr[");
    at = put_int(at, i, 2);
    at = put_text(at, "] : x0 = ");
    at = put_int(at, r.x, 3);
    at = put_text(at, ", y0 = ");
    at = put_int(at, r.y, 3);
    at = put_text(at, ", width = ");
    at = put_int(at, r.width, 3);
    at = put_text(at, ", height = ");
    at = put_int(at, r.height, 3);
    *at++ = '\n';
    return at;
}

static void print_cntr_lines(const cv::Rect *rects, int n) {
    char chunk[LINES_CHUNK];
    char *at = chunk;
    for (int i = 0; i < n; i++) {
        if (at + LINE_MAX_LEN > chunk + LINES_CHUNK) {
            stdout_write(chunk, (size_t)(at - chunk));
            at = chunk;
        }
        at = put_cntr_line(at, i, rects[i]);
    }
    stdout_write(chunk, (size_t)(at - chunk));
}

/* A stable merge sort gives the order of an exchange sort on x (equal x in
 * contour order) in n log n: a speckled frame has thousands of contours. */
void number_sort_rects(cv::Rect *rects, int n) {
    if (n > 1) {
        std::stable_sort(rects, rects + n,
                         [](const cv::Rect &a, const cv::Rect &b) { return a.x < b.x; });
    }
}

int number_detect(int distance_cm) {
    puts("Start number_detect ");
    for (int i = 0; i < NUMBERS_MAX; i++) {
        numbers[i] = -1;
    }
    /* Tested before subtracting, so no distance can overflow. */
    if (distance_cm <= 18) {
        return -1;
    }
    int k = distance_cm - 18;
    /* The integer quotient first: its fraction is meant to be lost. */
    int qw = 7200 / k;
    int qh = 12800 / k;
    int width_max = (int)(qw * 1.5);
    int width_min = (int)(qw / 1.5);
    int height_max = (int)(qh * 1.5);
    int height_min = (int)(qh / 1.5);
    printf("width_min = %d, width_max = %d, height_min = %d, height_max = %d\n", width_min,
           width_max, height_min, height_max);

    if (get_img(CAPTURE_FILE, device_cap, 640, 480) != 0) {
        return -1;
    }
    cv::Mat input;
    if (read_capture(&input) != 0) {
        return -1;
    }
    display_show("Input image", input);

    cv::Mat gray;
    cv::cvtColor(input, gray, cv::COLOR_BGR2GRAY);
    display_show("GRAY", gray);

    cv::Mat gaus;
    cv::GaussianBlur(gray, gaus, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    display_show("Gussian Filterd", gaus);

    cv::Mat binr;
    cv::threshold(gaus, binr, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    display_show("BINARY", binr);

    /* findContours may alter its input; the regions are cut from binr. */
    cv::Mat work = binr.clone();
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(work, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
    int n = (int)contours.size();

    /* One rectangle per contour: a speckled frame has far more than a
     * fixed table would hold, and every one is still drawn. */
    std::vector<cv::Rect> rects(n);
    for (int i = 0; i < n; i++) {
        rects[i] = cv::boundingRect(contours[i]);
    }
    number_sort_rects(rects.data(), n);
    print_cntr_lines(rects.data(), n);

    cv::Mat label = input.clone();
    int labels = 0;
    int count = 0;
    for (int j = 0; j < n; j++) {
        const cv::Rect &r = rects[j];
        cv::Point corner0(r.x, r.y);
        cv::Point corner1(r.x + r.width, r.y + r.height);
        cv::rectangle(label, corner0, corner1, cv::Scalar(255, 255, 255), 1, cv::LINE_8, 0);
        if (!(width_min < r.width && r.width < width_max && height_min < r.height &&
              r.height < height_max)) {
            continue;
        }
        cv::rectangle(label, corner0, corner1, cv::Scalar(0, 255, 0), 3, cv::LINE_8, 0);
        display_show("LB Rectangle", label);

        cv::Mat roi = binr(r);
        display_show("BINR_ROI", roi);
        cv::imwrite("./img/img_binr_roi.jpg", roi);

        int number = number_search(roi);
        printf("label[%2d] (cntr[%2d]) : number = %2d\n", labels, j, number);
        labels++;
        if ((unsigned)number <= 9 && count < NUMBERS_MAX) {
            numbers[count] = number;
            count++;
        }
    }
    printf("detected %d contours, %d labels, %d numbers\n", n, labels, count);

    cv::imwrite("./img/img_gray.jpg", gray);
    cv::imwrite("./img/img_gaus.jpg", gaus);
    cv::imwrite("./img/img_binr.jpg", binr);
    cv::imwrite("./img/img_label.jpg", label);
    return count;
}

void number_set_device(int device) {
    device_cap = device;
}

void number_get(int *number) {
    *number = numbers[0];
}
