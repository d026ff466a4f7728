#ifndef WIRINGSERIAL_H
#define WIRINGSERIAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a serial device raw, 8N1, no flow control, no translation, at baud.
 * Result: the descriptor, or -1 (with a line on stderr saying what to do). */
int serialOpen(const char *device, const int baud);

void serialClose(const int fd);

/* Bytes waiting to be read, or -1 on error. Never blocks. */
int serialDataAvail(const int fd);

/* One byte 0..255; waits at most 10 s for it, -1 on time-out or error. */
int serialGetchar(const int fd);

/* Writes one byte, waiting at most a second while the port's buffer is
 * full. A failed write leaves errno set (EIO once the port is gone,
 * ETIMEDOUT when the port took nothing within the second). */
void serialPutchar(const int fd, const unsigned char c);

#ifdef __cplusplus
}
#endif

#endif
