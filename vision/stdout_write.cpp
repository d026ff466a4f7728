/*
 * Drains stdio, then hands the bytes straight to the descriptor, looping until none remain or a
 * write fails.
 */
#include "vision/stdout_write.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

void stdout_write(const char *data, size_t size) {
    fflush(stdout);
    while (size > 0) {
        ssize_t done = write(STDOUT_FILENO, data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return;
        }
        // A write may be short: 100 taken of 300 leaves 200 for the next pass.
        data += done;
        size -= (size_t)done;
    }
}
