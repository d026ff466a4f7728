#include "programs/prompt.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The window a ranger reading can fall in (32..616 cm). A target outside it
 * is still driven to as typed, but the operator hears before anything moves
 * that no reading will ever confirm it. */
#define RANGER_MIN_CM 32
#define RANGER_MAX_CM 616

static void warn_unmeasurable(int distance_cm) {
    if (distance_cm < RANGER_MIN_CM) {
        fprintf(stderr,
                "warning: %d cm is under the rangers' shortest reading (%d cm): no reading will "
                "confirm it\n",
                distance_cm, RANGER_MIN_CM);
    } else if (distance_cm > RANGER_MAX_CM) {
        fprintf(stderr,
                "warning: %d cm is over the rangers' longest reading (%d cm): no reading will "
                "confirm it\n",
                distance_cm, RANGER_MAX_CM);
    }
}

/* One line into line (the rest of a longer one dropped), byte by byte: a
 * NUL inside it would hide its end from strchr and swallow the next line.
 * -1 when input ended before any byte. */
static int read_line(char *line, size_t size) {
    size_t used = 0;
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
        if (used + 1 < size) {
            line[used++] = (char)c;
        }
    }
    line[used] = '\0';
    return c == EOF && used == 0 ? -1 : 0;
}

int prompt_distance(int *distance_cm) {
    char line[256];
    puts("dist? [cm]");
    if (read_line(line, sizeof line) != 0) {
        puts("no distance given (input ended): nothing moved");
        return -1;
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
    warn_unmeasurable((int)value);
    *distance_cm = (int)value;
    return 0;
}
