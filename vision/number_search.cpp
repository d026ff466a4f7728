#include "vision/number_search.h"
#include "vision/stdout_write.h"

#include <algorithm>
#include <stdio.h>

/* A printed stroke after thresholding is 0; anything up to here still counts,
 * so a grey edge pixel left by the blur is ink too. */
#define INK_MAX 200
/* The picture marks ground; 200 itself is both ink and ground. */
#define MARK_MIN 200
/* A 1 narrower than this is a 1 even when it misses both centre probes. */
#define ONE_ASPECT 0.3

static int ink_in_row(const cv::Mat &region, int y, int x_begin, int x_end) {
    const uchar *row = region.ptr<uchar>(y);
    for (int x = x_begin; x < x_end; x++) {
        if (row[x] <= INK_MAX) {
            return 1;
        }
    }
    return 0;
}

static int ink_in_column(const cv::Mat &region, int x, int y_begin, int y_end) {
    for (int y = y_begin; y < y_end; y++) {
        if (region.ptr<uchar>(y)[x] <= INK_MAX) {
            return 1;
        }
    }
    return 0;
}

/* The picture goes out a chunk at a time: a locked putchar per pixel costs
 * more than the rest of the detection. */
#define CHUNK 16384

static char mark_of(uchar value) {
    return (char)(' ' + (value >= MARK_MIN) * ('1' - ' '));
}

/* Whole blocks of a fixed length first: the compiler turns those into
 * vector steps without being asked. */
static void put_marks(char *__restrict__ out, const uchar *__restrict__ row, int n) {
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        for (int i = 0; i < 16; i++) {
            out[x + i] = mark_of(row[x + i]);
        }
    }
    for (; x < n; x++) {
        out[x] = mark_of(row[x]);
    }
}

static void print_picture(const cv::Mat &region) {
    char chunk[CHUNK];
    size_t used = 0;
    for (int y = 0; y < region.rows; y++) {
        const uchar *row = region.ptr<uchar>(y);
        int x = 0;
        while (x <= region.cols) {
            if (used == CHUNK) {
                stdout_write(chunk, used);
                used = 0;
            }
            int n = (int)std::min(CHUNK - used, (size_t)(region.cols - x));
            put_marks(chunk + used, row + x, n);
            used += (size_t)n;
            x += n;
            if (x == region.cols && used < CHUNK) {
                chunk[used++] = '\n';
                break;
            }
        }
    }
    stdout_write(chunk, used);
}

static void print_features(const int f[9]) {
    printf("f1=%d  f2=%d  f3=%d  f4=%d  f5=%d   f6=%d  f7=%d  f8=%d  f9=%d\n", f[0], f[1], f[2],
           f[3], f[4], f[5], f[6], f[7], f[8]);
}

static int digit_of(const int f[9], int width, int height) {
    int pattern = 0;
    for (int i = 0; i < 7; i++) {
        pattern = (pattern << 1) | f[i];
    }
    switch (pattern) {
    case 0b1111110:
        return 0;
    case 0b1111111:
        return f[7] || f[8] || (double)width / (double)height < ONE_ASPECT ? 1 : 8;
    case 0b0110111:
        return 2;
    case 0b0101111:
        return 3;
    case 0b1101001:
        return 4;
    case 0b1001111:
        return 5;
    case 0b1011111:
        return 6;
    case 0b1101100:
        return 7;
    case 0b1101111:
        return 9;
    default:
        return -1;
    }
}

int number_search(cv::Mat region) {
    int f[9] = {0};
    /* No pixel of such a region can be read safely: it still gets its
     * feature line, so every region handed over leaves a trace. */
    if (region.dims != 2 || region.type() != CV_8UC1 || region.empty()) {
        print_features(f);
        return -1;
    }
    int w = region.cols;
    int h = region.rows;
    int upper = h / 4;
    int lower = (3 * h) / 4;
    int centre = w / 2;
    int quarter = w / 4;

    print_picture(region);
    f[0] = ink_in_row(region, upper, 0, quarter);
    f[1] = ink_in_row(region, upper, centre, w);
    f[2] = ink_in_row(region, lower, 0, centre);
    f[3] = ink_in_row(region, lower, centre, w);
    f[4] = ink_in_column(region, centre, 0, upper);
    f[5] = ink_in_column(region, centre, lower, h);
    f[6] = ink_in_column(region, centre, upper, lower);
    f[7] = region.ptr<uchar>(upper)[centre] <= INK_MAX;
    f[8] = region.ptr<uchar>(lower)[centre] <= INK_MAX;
    print_features(f);
    return digit_of(f, w, h);
}
