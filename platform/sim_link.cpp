/*
 * Carries simulated device requests as text over a Unix stream socket and turns each answer into
 * an int. sim_link_open connects and makes the set-up exchange; sim_link_call then formats further
 * requests for the same descriptor. Both go through exchange, which sends one line, waits for one
 * line and parses it, so requests on a descriptor must not overlap. Nothing is remembered here
 * between calls: after a failed exchange it is the shut-down socket that makes later ones fail.
 */
#include "sim_link.h"

#include "deadline.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const int deadline_ms = 2000;
/* Room for any request and any reply, with its line end. */
enum { line_size = 64 };

const char *sim_link_path(void) {
    const char *path = getenv("ROBOT_SIM");
    // Points into the environment, not to a copy: it must not be freed and may not outlive a
    // change to ROBOT_SIM.
    return path != NULL && *path != '\0' ? path : NULL;
}

static int send_all(int fd, const char *text, size_t length) {
    while (length > 0) {
        // send may take only part of the text, so the loop goes on from the first unsent byte.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        ssize_t sent = send(fd, text, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return -1;
        }
        text += sent;
        length -= (size_t)sent;
    }
    return 0;
}

static int receive_line(int fd, char *line, size_t size) {
    // Fixed once on entry, so a reply trickling in byte by byte cannot extend the wait.
    const long long deadline = deadline_after(deadline_ms);
    size_t used = 0;
    for (;;) {
        if (deadline_wait_readable(fd, deadline) != 0) {
            return -1;
        }
        // One byte stays free for the terminator strchr needs: with size 64 and 60 bytes used, at
        // most 3 more are read.
        ssize_t got = recv(fd, line + used, size - 1 - used, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return -1;
        }
        used += (size_t)got;
        line[used] = '\0';
        char *end = strchr(line, '\n');
        if (end != NULL) {
            /* One reply per request: anything after it means the link is out of step. */
            if (end != line + used - 1) {
                return -1;
            }
            *end = '\0';
            return 0;
        }
        if (used == size - 1) {
            return -1;
        }
    }
}

static int parse_reply(const char *line, int *value) {
    char *end;
    errno = 0;
    long number = strtol(line, &end, 10);
    // Rejects an empty line, trailing text such as "12x", and values beyond 32 bits, which strtol
    // accepts where long is wider.
    if (end == line || *end != '\0' || errno != 0 || number < -2147483647L - 1 ||
        number > 2147483647L) {
        return -1;
    }
    *value = (int)number;
    return 0;
}

/* 0 with the reply in *value, or -1 with errno ENOTCONN when the link
 * failed (or had failed before). */
static int exchange(int fd, const char *request, int *value) {
    char line[line_size];
    int length = snprintf(line, sizeof line, "%s\n", request);
    // A length of 64 or more means the line end was cut off, so nothing is sent; the longest
    // request that fits has 62 characters.
    if (length < 0 || (size_t)length >= sizeof line) {
        return -1;
    }
    int reply;
    if (send_all(fd, line, (size_t)length) != 0 || receive_line(fd, line, sizeof line) != 0 ||
        parse_reply(line, &reply) != 0) {
        /* A late reply would answer the next request: end the link instead. */
        shutdown(fd, SHUT_RDWR);
        // Set after shutdown, which may change errno itself.
        errno = ENOTCONN;
        return -1;
    }
    *value = reply;
    return 0;
}

static void report_unreachable(const char *path) {
    fprintf(stderr, "cannot reach the simulator at %s (ROBOT_SIM): is robot_sim running?\n", path);
}

int sim_link_open(const char *path, const char *request) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Equality is refused too, as strcpy also writes the terminator.
    if (strlen(path) >= sizeof address.sun_path) {
        fprintf(stderr, "the simulator's socket path %s (ROBOT_SIM) is longer than %zu bytes\n",
                path, sizeof address.sun_path - 1);
        return -1;
    }
    strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report_unreachable(path);
        return -1;
    }
    /* Bounds connect() too, should the simulator's backlog be full. */
    struct timeval limit = {deadline_ms / 1000, (deadline_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int reply = -1;
    if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0 ||
        exchange(fd, request, &reply) != 0) {
        report_unreachable(path);
        close(fd);
        return -1;
    }
    if (reply != 0) {
        fprintf(stderr, "the simulator at %s (ROBOT_SIM) refused \"%s\"\n", path, request);
        close(fd);
        return -1;
    }
    return fd;
}

int sim_link_call(int fd, const char *format, ...) {
    char request[line_size];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(request, sizeof request, format, arguments);
    va_end(arguments);
    int reply;
    if (length < 0 || (size_t)length >= sizeof request) {
        errno = EINVAL;
        return -1;
    }
    if (exchange(fd, request, &reply) != 0) {
        return -1;
    }
    /* Refused, or no device answered: the link itself is still there. */
    if (reply == -1) {
        errno = ENXIO;
    }
    return reply;
}
