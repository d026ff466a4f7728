#include "programs/usage.h"

#include <stdio.h>
#include <string.h>

int usage_parse(int argc, char **argv, const char *help, int *status) {
    if (argc < 2) {
        return 0;
    }
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        fputs(help, stdout);
        *status = 0;
        return -1;
    }
    /* An argument is never a reason to drive: the robot might move when the
     * operator only asked what the program does. */
    const char *slash = strrchr(argv[0], '/');
    const char *name = slash != NULL ? slash + 1 : argv[0];
    fprintf(stderr, "usage: %s (it takes no arguments; %s --help tells what it does)\n", name,
            name);
    *status = 2;
    return -1;
}
