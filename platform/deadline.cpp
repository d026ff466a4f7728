/*
 * Turns a time-out into an absolute moment on the monotonic clock and sleeps in poll() until a
 * descriptor is ready or that moment passes. Callers can repeat a wait against one deadline
 * without stretching the total.
 */
#include "deadline.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

static long long now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

long long deadline_after(int ms) {
    return now_ms() + ms;
}

static int wait_for(int fd, short events, long long deadline) {
    for (;;) {
        // Worked out afresh on each pass, so a signal does not restart the full wait.
        long long left = deadline - now_ms();
        if (left <= 0) {
            return -1;
        }
        struct pollfd waiting = {fd, events, 0};
        int ready = poll(&waiting, 1, (int)left);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (waiting.revents & POLLNVAL) != 0) {
            return -1;
        }
        return 0;
    }
}

int deadline_wait_readable(int fd, long long deadline) {
    return wait_for(fd, POLLIN, deadline);
}

int deadline_wait_writable(int fd, long long deadline) {
    return wait_for(fd, POLLOUT, deadline);
}
