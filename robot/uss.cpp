#include "robot/uss.h"

#include "wiringPiI2C.h"

#include <stdio.h>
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

static int fd_l;
static int fd_r;
/* Whether fd_l / fd_r came from our own set-up: the 0 they start with is no
 * ranger, and no descriptor of ours to close. */
static int set_up_l;
static int set_up_r;

static int open_ranger(int address, const char *opened, const char *failed, int *fd, int *set_up) {
    int replaced = *fd;
    int had_one = *set_up;
    *fd = wiringPiI2CSetup(address);
    *set_up = 1;
    if (had_one && replaced >= 0) {
        close(replaced);
    }
    if (wiringPiI2CReadReg8(*fd, probe_register) != probe_value) {
        puts(failed);
        return -1;
    }
    puts(opened);
    return 0;
}

static int range_ranger(int fd, int set_up) {
    if (!set_up) {
        return -1;
    }
    wiringPiI2CWriteReg8(fd, command_register, range_cm_command);
    usleep(ranging_us);
    /* A failed read gives -1, which enters as the byte 0xFF. */
    unsigned low = (unsigned)wiringPiI2CReadReg8(fd, low_register) & 0xFF;
    unsigned high = (unsigned)wiringPiI2CReadReg8(fd, high_register) & 0xFF;
    unsigned raw = high * 256 + low;
    if (raw - raw_low > raw_high - raw_low) {
        return -1;
    }
    return (int)raw + reading_offset;
}

int uss_open_l(void) {
    return open_ranger(left_address, "USS_L opened", "failed to open USS_L", &fd_l, &set_up_l);
}

int uss_open_r(void) {
    return open_ranger(right_address, "USS_R opened", "failed to open USS_R", &fd_r, &set_up_r);
}

int uss_get_l(void) {
    return range_ranger(fd_l, set_up_l);
}

int uss_get_r(void) {
    return range_ranger(fd_r, set_up_r);
}
