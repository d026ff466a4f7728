#include "programs/prompt.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int prompt_distance(int *distance_cm) {
    char line[256];
    puts("dist? [cm]");
    if (fgets(line, sizeof line, stdin) == NULL) {
        puts("no distance given (input ended): nothing moved");
        return -1;
    }
    if (strchr(line, '\n') == NULL) {
        int c;
        while ((c = getchar()) != '\n' && c != EOF) {
        }
    }
    /* strtol, unlike "%d", reports a number too large for the type. */
    char *end;
    errno = 0;
    long value = strtol(line, &end, 10);
    if (end == line) {
        puts("no distance given: type a whole number of centimetres");
        return -1;
    }
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        puts("distance out of range: type a whole number of centimetres");
        return -1;
    }
    *distance_cm = (int)value;
    return 0;
}
