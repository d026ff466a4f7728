#include "vision/display.h"

#include <errno.h>
#include <opencv2/highgui.hpp>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef DISPLAY_HAVE_X11
#include <X11/Xlib.h>
#endif

/* Each new window opens this far right of and below the one before, so
 * that every title stays in view; after DISPLAY_CASCADE windows the cascade
 * starts again at the corner. */
#define DISPLAY_ORIGIN 16
#define DISPLAY_STEP 40
#define DISPLAY_CASCADE 6
/* Room left for a window manager's frame and panels. */
#define DISPLAY_MARGIN 48
#define DISPLAY_TITLES 16

/* Titles of the windows opened so far (the first DISPLAY_TITLES of them). */
static char titles[DISPLAY_TITLES][64];
static int title_count;
static int windows_opened;
static int screen_width;
static int screen_height;
static int screen_known;

static int have_display(void) {
    const char *x11 = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x11 != NULL && x11[0] != '\0') || (wayland != NULL && wayland[0] != '\0');
}

/* The image library's window toolkit warns on stderr when it has no runtime
 * directory, as under a bare X server or su; it gets a private one. */
static void runtime_dir_ensure(void) {
    const char *dir = getenv("XDG_RUNTIME_DIR");
    if (dir != NULL && dir[0] != '\0') {
        return;
    }
    char path[64];
    snprintf(path, sizeof path, "/tmp/runtime-%u", (unsigned)getuid());
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        return;
    }
    /* Only a directory of ours that nobody else can enter is taken. */
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 0777) != 0700) {
        strcpy(path, "/tmp/runtime-XXXXXX");
        if (mkdtemp(path) == NULL) {
            return;
        }
    }
    setenv("XDG_RUNTIME_DIR", path, 1);
}

static void screen_measure(void) {
    screen_known = 1;
#ifdef DISPLAY_HAVE_X11
    Display *x11 = XOpenDisplay(NULL);
    if (x11 == NULL) {
        return;
    }
    int screen = DefaultScreen(x11);
    screen_width = DisplayWidth(x11, screen);
    screen_height = DisplayHeight(x11, screen);
    XCloseDisplay(x11);
#endif
}

/* The window's place in the cascade, or -1 for a title seen before. */
static int window_open(const char *title) {
    for (int i = 0; i < title_count; i++) {
        if (strcmp(titles[i], title) == 0) {
            return -1;
        }
    }
    int place = windows_opened % DISPLAY_CASCADE;
    windows_opened++;
    if (title_count < DISPLAY_TITLES) {
        snprintf(titles[title_count], sizeof titles[title_count], "%s", title);
        title_count++;
    }
    return place;
}

/* Shrinks (never enlarges) the image's size so that a window at the deepest
 * place of the cascade still fits on the screen. */
static void window_fit(const cv::Mat &image, int *width, int *height) {
    *width = image.cols;
    *height = image.rows;
    if (screen_width <= 0 || screen_height <= 0 || image.cols <= 0 || image.rows <= 0) {
        return;
    }
    int offset = DISPLAY_ORIGIN + (DISPLAY_CASCADE - 1) * DISPLAY_STEP + DISPLAY_MARGIN;
    double room_x = (double)(screen_width - offset) / image.cols;
    double room_y = (double)(screen_height - offset) / image.rows;
    double scale = room_x < room_y ? room_x : room_y;
    /* A screen too small for the cascade gets the pictures as they are. */
    if (scale > 0 && scale < 1.0) {
        *width = (int)(image.cols * scale) > 1 ? (int)(image.cols * scale) : 1;
        *height = (int)(image.rows * scale) > 1 ? (int)(image.rows * scale) : 1;
    }
}

void display_show(const char *title, const cv::Mat &image) {
    if (!have_display()) {
        fprintf(stderr, "[%s] press Enter\n", title);
        int c;
        while ((c = getchar()) != '\n' && c != EOF) {
        }
        return;
    }
    runtime_dir_ensure();
    if (!screen_known) {
        screen_measure();
    }
    int place = window_open(title);
    if (place >= 0) {
        /* No toolbar or status bar: only the picture, scaled to the window. */
        cv::namedWindow(title, cv::WINDOW_NORMAL | cv::WINDOW_KEEPRATIO | cv::WINDOW_GUI_NORMAL);
        int corner = DISPLAY_ORIGIN + place * DISPLAY_STEP;
        cv::moveWindow(title, corner, corner);
    }
    int width, height;
    window_fit(image, &width, &height);
    cv::resizeWindow(title, width, height);
    cv::imshow(title, image);
    fprintf(stderr, "press a key in the window \"%s\" to go on\n", title);
    cv::waitKey(0);
}
