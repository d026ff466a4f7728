#ifndef PLATFORM_DEADLINE_H
#define PLATFORM_DEADLINE_H

/* Bounded waits of the device layer on the monotonic clock, in
 * milliseconds. Private to platform/. */

/* The moment ms from now. */
long long deadline_after(int ms);

/* Waits until fd has input or the deadline has passed, through signals:
 * 0 when it is readable (or has hung up), -1 on time-out, on error or for
 * a descriptor that is not open. */
int deadline_wait_readable(int fd, long long deadline);

/* The same for room to write. */
int deadline_wait_writable(int fd, long long deadline);

#endif
