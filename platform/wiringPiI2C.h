#ifndef WIRINGPII2C_H
#define WIRINGPII2C_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the board's I2C bus for the 7-bit device address. Result: a
 * descriptor, or -1. Like the kernel, it does not probe the device. */
int wiringPiI2CSetup(const int devId);

/* SMBus byte-data read: the register's value 0..255, or -1 on error. */
int wiringPiI2CReadReg8(int fd, int reg);

/* SMBus byte-data write: 0, or -1 on error. */
int wiringPiI2CWriteReg8(int fd, int reg, int data);

#ifdef __cplusplus
}
#endif

#endif
