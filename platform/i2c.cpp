#include "wiringPiI2C.h"

#include "sim_link.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <i2c/smbus.h>
}

static const char bus_device[] = "/dev/i2c-1";

static void report_bus_failure(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        fprintf(stderr, "permission denied on %s: is the user in the i2c group?\n", bus_device);
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO: /* a node whose adapter is gone */
        fprintf(stderr,
                "no I2C bus %s: enable I2C (raspi-config, or dtparam=i2c_arm=on), or set "
                "ROBOT_SIM to the simulator's socket\n",
                bus_device);
        break;
    default:
        fprintf(stderr, "cannot open %s: %s\n", bus_device, strerror(error));
        break;
    }
}

static void report_address_failure(int address, int error) {
    if (error == EBUSY) {
        fprintf(stderr, "I2C address 0x%02x on %s is claimed by a kernel driver: unload it\n",
                address, bus_device);
    } else {
        fprintf(stderr, "cannot select I2C address 0x%02x on %s: %s\n", address, bus_device,
                strerror(error));
    }
}

int wiringPiI2CSetup(const int devId) {
    const char *path = sim_link_path();
    if (path != NULL) {
        char request[32];
        snprintf(request, sizeof request, "i2c_setup %d", devId);
        return sim_link_open(path, request);
    }
    int fd = open(bus_device, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        report_bus_failure(errno);
        return -1;
    }
    if (ioctl(fd, I2C_SLAVE, devId) < 0) {
        report_address_failure(devId, errno);
        close(fd);
        return -1;
    }
    return fd;
}

/* A simulator descriptor is a socket, a bus descriptor a character device;
 * asking the descriptor itself stays right after the caller closes one. */
static int is_simulated(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

/* After a failed transfer: a bus whose device node has vanished (its
 * adapter unplugged or unloaded) is gone, whatever the transfer said. */
static int failed_transfer(void) {
    if (access(bus_device, F_OK) != 0) {
        errno = ENOTCONN;
    }
    return -1;
}

int wiringPiI2CReadReg8(int fd, int reg) {
    if (is_simulated(fd)) {
        return sim_link_call(fd, "i2c_read %d", reg & 0xFF);
    }
    /* libi2c gives -errno on failure. */
    int value = i2c_smbus_read_byte_data(fd, (__u8)reg);
    return value < 0 ? failed_transfer() : value & 0xFF;
}

int wiringPiI2CWriteReg8(int fd, int reg, int data) {
    if (is_simulated(fd)) {
        return sim_link_call(fd, "i2c_write %d %d", reg & 0xFF, data & 0xFF) == 0 ? 0 : -1;
    }
    return i2c_smbus_write_byte_data(fd, (__u8)reg, (__u8)data) < 0 ? failed_transfer() : 0;
}
