#include "server/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static const char number_file[] = "info_number.data";
static const char remote_dir[] = "./info/";
static const char user_variable[] = "ROBOT_UPLOAD_USER";
static const char host_variable[] = "ROBOT_UPLOAD_HOST";
static const char default_user[] = "robot";
static const char default_host[] = "upload.local";

// useradd's longest name, and the longest name DNS carries.
static const size_t user_max = 32;
static const size_t host_max = 253;
// Enough of a rejected setting to recognise it; the rest is noise.
static const size_t shown_max = 64;

// ASCII by hand: isalnum() follows the locale, the destination must not.
static int is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// A leading '-' would reach scp or ssh as an option.
static int is_plain_name(const char *value, size_t max) {
    size_t length = strnlen(value, max + 1);
    if (length == 0 || length > max || value[0] == '-') {
        return 0;
    }
    for (size_t i = 0; i < length; i++) {
        if (!is_name_char(value[i])) {
            return 0;
        }
    }
    return 1;
}

// scp wants brackets round an IPv6 address, else it takes the colons for the path.
static int is_bracketed_ipv6(const char *value) {
    char inner[INET6_ADDRSTRLEN];
    struct in6_addr address;
    size_t length = strnlen(value, sizeof inner + 2);
    if (length < 3 || length > sizeof inner + 1 || value[0] != '[' || value[length - 1] != ']') {
        return 0;
    }
    memcpy(inner, value + 1, length - 2);
    inner[length - 2] = '\0';
    return inet_pton(AF_INET6, inner, &address) == 1;
}

// One write, so the line does not interleave with scp's or the caller's.
static void report_setting(const char *variable, const char *what, const char *value, size_t max,
                           const char *alternative) {
    char shown[4 * shown_max + 1];
    size_t used = 0;
    size_t i;
    for (i = 0; value[i] != '\0' && i < shown_max; i++) {
        unsigned char c = (unsigned char)value[i];
        if (c == '"' || c == '\\') {
            used += (size_t)snprintf(shown + used, sizeof shown - used, "\\%c", c);
        } else if (c >= 0x20 && c < 0x7f) {
            shown[used++] = (char)c;
        } else {
            used += (size_t)snprintf(shown + used, sizeof shown - used, "\\x%02x", c);
        }
    }
    shown[used] = '\0';
    char line[sizeof shown + 256];
    snprintf(line, sizeof line,
             "%s is not %s: \"%s\"%s (want 1 to %zu of A-Z a-z 0-9 . _ -, not starting with -%s)\n",
             variable, what, shown, value[i] != '\0' ? "..." : "", max, alternative);
    fputs(line, stderr);
}

static const char *setting(const char *variable, const char *fallback) {
    const char *value = getenv(variable);
    return value != NULL ? value : fallback;
}

// What a shell gives for a program it cannot run, as system() returns it:
// exit status 127 when there is none on PATH, 126 when it cannot be
// executed. Callers test the status, so a missing scp must not read as -1
// (no shell at all).
static int shell_status(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return W_EXITCODE(127, 0);
    case EACCES:
    case ENOEXEC:
    case EISDIR:
        return W_EXITCODE(126, 0);
    default:
        return -1;
    }
}

// The signal handling of system(): while scp runs, the terminal's interrupt
// and quit reach scp and not the caller, and SIGCHLD is held so a handler of
// the caller cannot reap scp before we do.
static int run_copy(char *destination) {
    char program[] = "scp";
    char file[sizeof number_file];
    memcpy(file, number_file, sizeof number_file);
    char *argv[] = {program, file, destination, NULL};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return -1;
    }

    struct sigaction ignore, old_int, old_quit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigset_t child, old_mask, reset;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &old_mask);

    // A signal the caller already ignored stays ignored in scp, as with system().
    sigemptyset(&reset);
    if (old_int.sa_handler != SIG_IGN) {
        sigaddset(&reset, SIGINT);
    }
    if (old_quit.sa_handler != SIG_IGN) {
        sigaddset(&reset, SIGQUIT);
    }
    posix_spawnattr_setsigdefault(&attributes, &reset);
    posix_spawnattr_setsigmask(&attributes, &old_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    int status = -1;
    pid_t pid;
    int error = posix_spawnp(&pid, program, NULL, &attributes, argv, environ);
    if (error == 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    } else {
        status = shell_status(error);
    }

    sigaction(SIGINT, &old_int, NULL);
    sigaction(SIGQUIT, &old_quit, NULL);
    sigprocmask(SIG_SETMASK, &old_mask, NULL);
    posix_spawnattr_destroy(&attributes);
    return status;
}

int server_info_number(int number) {
    FILE *file = fopen(number_file, "w");
    if (file == NULL) {
        return -1;
    }
    fprintf(file, "%d\n", number);
    fclose(file);

    // Checked after the write: the file is the robot's own record of the
    // number, kept whatever becomes of the copy.
    const char *user = setting(user_variable, default_user);
    const char *host = setting(host_variable, default_host);
    int user_ok = is_plain_name(user, user_max);
    int host_ok = is_plain_name(host, host_max) || is_bracketed_ipv6(host);
    if (!user_ok) {
        report_setting(user_variable, "an account name", user, user_max, "");
    }
    if (!host_ok) {
        report_setting(host_variable, "a host name or address", host, host_max, ", or [IPv6]");
    }
    if (!user_ok || !host_ok) {
        return -1;
    }

    char destination[user_max + 1 + host_max + sizeof remote_dir];
    snprintf(destination, sizeof destination, "%s@%s:%s", user, host, remote_dir);
    return run_copy(destination);
}
