/*
 * Opens a serial port as a raw 8-bit line and moves single bytes over it with bounded waits.
 * serialOpen looks up the speed, opens the device, configures it and hands back a descriptor that
 * the caller gives to the other calls and finally to serialClose. Reading and writing each fix one
 * deadline on entry and wait for the port before touching it.
 */
#include "wiringSerial.h"

#include "deadline.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static const int getchar_timeout_ms = 10000;
// A board takes a byte within a millisecond at 115200 baud; a USB port whose
// far end stopped reading would otherwise hold the write for ever.
static const int putchar_timeout_ms = 1000;

// termios takes B constants, not plain numbers, so the rate must match a row exactly: 115200 gives
// B115200, while 115201 gives -1 and leaves *speed unset.
static int speed_of(int baud, speed_t *speed) {
    static const struct {
        int baud;
        speed_t speed;
    } table[] = {
        {50, B50},         {75, B75},         {110, B110},         {134, B134},
        {150, B150},       {200, B200},       {300, B300},         {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    };
    for (const auto &row : table) {
        if (row.baud == baud) {
            *speed = row.speed;
            return 0;
        }
    }
    return -1;
}

static void report_open_failure(const char *device, int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        fprintf(stderr, "permission denied on %s: is the user in the dialout group?\n", device);
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        fprintf(stderr,
                "no such device %s: is the board plugged in? (ROBOT_SERIAL_DEVICE names "
                "another port)\n",
                device);
        break;
    case EBUSY:
        fprintf(stderr, "%s is busy: is another program talking to the board?\n", device);
        break;
    // Comes from configure, not open: tcgetattr fails this way on a file that is no terminal.
    case ENOTTY:
        fprintf(stderr, "%s is not a serial port: point ROBOT_SERIAL_DEVICE at the board's port\n",
                device);
        break;
    default:
        fprintf(stderr, "cannot open %s: %s\n", device, strerror(error));
        break;
    }
}

// Starts from the port's present settings and changes only what is needed. On failure errno is
// left for report_open_failure.
static int configure(int fd, speed_t speed) {
    struct termios options;
    if (tcgetattr(fd, &options) != 0) {
        return -1;
    }
    cfmakeraw(&options);
    // CSIZE is a mask of several bits, so it is cleared before CS8 is set. The result is 8 data
    // bits, no parity, one stop bit and no hardware flow control; CLOCAL ignores the modem lines
    // and CREAD turns the receiver on.
    options.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    options.c_cflag |= CS8 | CLOCAL | CREAD;
    options.c_iflag &= ~(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK);
    options.c_oflag &= ~(OPOST | ONLCR | OCRNL);
    options.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    // Reads never block in the driver; serialGetchar waits with poll() instead.
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 0;
    if (cfsetispeed(&options, speed) != 0 || cfsetospeed(&options, speed) != 0) {
        return -1;
    }
    return tcsetattr(fd, TCSANOW, &options);
}

int serialOpen(const char *device, const int baud) {
    speed_t speed;
    if (speed_of(baud, &speed) != 0) {
        fprintf(stderr, "unsupported speed %d for %s: use a standard baud rate such as 115200\n",
                baud, device);
        return -1;
    }
    // Non-blocking only for the open itself, so a modem line cannot hold it up.
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report_open_failure(device, errno);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    // O_NONBLOCK goes only after configure has set CLOCAL.
    if (configure(fd, speed) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        report_open_failure(device, errno);
        close(fd);
        return -1;
    }
    return fd;
}

void serialClose(const int fd) {
    close(fd);
}

// Bytes waiting in the input queue, 0 when there are none, or -1 when the descriptor cannot be
// asked.
int serialDataAvail(const int fd) {
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) {
        return -1;
    }
    return count;
}

int serialGetchar(const int fd) {
    // Taken once, before the loop, so interrupted reads share the same ten seconds.
    const long long deadline = deadline_after(getchar_timeout_ms);
    for (;;) {
        if (deadline_wait_readable(fd, deadline) != 0) {
            return -1;
        }
        unsigned char byte;
        ssize_t got = read(fd, &byte, 1);
        if (got == 1) {
            // Unsigned, so byte 0xFF comes back as 255 and cannot be mistaken for the -1 of a
            // failure.
            return byte;
        }
        // A readable port that gives nothing has hung up.
        if (got == 0 || errno != EINTR) {
            return -1;
        }
    }
}

// With no return value, errno is the only sign of failure. A successful write does not clear it,
// so a caller that checks must set it to 0 beforehand.
void serialPutchar(const int fd, const unsigned char c) {
    const long long deadline = deadline_after(putchar_timeout_ms);
    for (;;) {
        if (deadline_wait_writable(fd, deadline) != 0) {
            // The wait gives -1 for a time-out and a closed descriptor alike; asking for the
            // descriptor's flags tells them apart.
            int open = fcntl(fd, F_GETFD) >= 0;
            errno = open ? ETIMEDOUT : EBADF;
            return;
        }
        if (write(fd, &c, 1) >= 0 || errno != EINTR) {
            return;
        }
    }
}
