#ifndef WIRINGPII2C_H
#define WIRINGPII2C_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the board's I2C bus (/dev/i2c-1, or the simulator named by ROBOT_SIM)
 * for the 7-bit device address. Result: a descriptor that close(2) ends, or
 * -1 with a line on stderr. Like the kernel, it does not probe the device. */
int wiringPiI2CSetup(const int devId);

/* SMBus byte-data read: the register's value 0..255, or -1 on error (on the
 * simulator also when it does not answer within 2 s). On error errno is
 * ENOTCONN when the bus itself is gone (its device node vanished, the
 * simulator's link ended), else the transfer's own error. */
int wiringPiI2CReadReg8(int fd, int reg);

/* SMBus byte-data write: 0, or -1 on error, errno as for a read. */
int wiringPiI2CWriteReg8(int fd, int reg, int data);

#ifdef __cplusplus
}
#endif

#endif
