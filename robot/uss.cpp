#include "robot/uss.h"

#include "wiringPiI2C.h"

#include <errno.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static const int left_address = 0x75;
static const int right_address = 0x76;
static const int probe_register = 0;
static const int probe_value = 6;
static const int command_register = 0;
static const int range_cm_command = 0x51;
static const int high_register = 2;
static const int low_register = 3;
static const useconds_t ranging_us = 50000;
static const unsigned raw_low = 16;
static const unsigned raw_high = 600;
static const int reading_offset = 16;
/* A ranging keeps a ranger off the bus for part of one pass (about 110 ms);
 * both failing every transfer for this long are not busy but gone. */
static const double silent_limit_s = 1.0;

static int fd_l;
static int fd_r;
/* Whether fd_l / fd_r came from our own set-up: the 0 they start with is no
 * ranger, and no descriptor of ours to close. */
static int set_up_l;
static int set_up_r;

/* Whether the last open of each passed its probe: only a ranger that was
 * there can be gone. */
static int opened_l;
static int opened_r;

/* Whether the last ranging of each opened ranger got any answer on the bus
 * (one that failed its open counts as silent), since when none has, and
 * whether the rangers count as gone. */
static int answered_l;
static int answered_r;
static int silent;
static double silent_since_s;
static int lost;

static double monotonic_s(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* The device layer's ENOTCONN: the bus itself went away, not one device. */
static int bus_gone(int result) {
    return result < 0 && errno == ENOTCONN;
}

static void mark_lost(const char *why) {
    if (!lost) {
        lost = 1;
        printf("USS_L and USS_R lost: %s\n", why);
    }
}

static void note_ranging(int answered, int gone, int *answered_flag) {
    *answered_flag = answered;
    if (gone) {
        mark_lost("the I2C bus is gone");
    } else if (answered_l || answered_r) {
        silent = 0;
    } else if (!silent) {
        silent = 1;
        silent_since_s = monotonic_s();
    } else if (monotonic_s() - silent_since_s >= silent_limit_s) {
        mark_lost("no answer on the I2C bus for 1 s");
    }
}

static int open_ranger(int address, const char *opened, const char *failed, int *fd, int *set_up,
                       int *probed, int *answered) {
    int replaced = *fd;
    int had_one = *set_up;
    *fd = wiringPiI2CSetup(address);
    *set_up = 1;
    if (had_one && replaced >= 0) {
        close(replaced);
    }
    *probed = wiringPiI2CReadReg8(*fd, probe_register) == probe_value;
    *answered = *probed;
    if (!*probed) {
        puts(failed);
        return -1;
    }
    puts(opened);
    return 0;
}

static int range_ranger(int fd, int set_up, int probed, int *answered_flag) {
    if (!set_up) {
        return -1;
    }
    int command = wiringPiI2CWriteReg8(fd, command_register, range_cm_command);
    int gone = bus_gone(command);
    usleep(ranging_us);
    /* A failed read gives -1, which enters as the byte 0xFF. */
    int low_read = wiringPiI2CReadReg8(fd, low_register);
    gone = gone || bus_gone(low_read);
    int high_read = wiringPiI2CReadReg8(fd, high_register);
    gone = gone || bus_gone(high_read);
    if (probed) {
        note_ranging(command == 0 || low_read >= 0 || high_read >= 0, gone, answered_flag);
    }
    unsigned low = (unsigned)low_read & 0xFF;
    unsigned high = (unsigned)high_read & 0xFF;
    unsigned raw = high * 256 + low;
    if (raw - raw_low > raw_high - raw_low) {
        return -1;
    }
    return (int)raw + reading_offset;
}

int uss_open_l(void) {
    return open_ranger(left_address, "USS_L opened", "failed to open USS_L", &fd_l, &set_up_l,
                       &opened_l, &answered_l);
}

int uss_open_r(void) {
    return open_ranger(right_address, "USS_R opened", "failed to open USS_R", &fd_r, &set_up_r,
                       &opened_r, &answered_r);
}

int uss_get_l(void) {
    return range_ranger(fd_l, set_up_l, opened_l, &answered_l);
}

int uss_get_r(void) {
    return range_ranger(fd_r, set_up_r, opened_r, &answered_r);
}

int uss_lost(void) {
    return lost;
}
