// Asks for the distance as the programs do, then shows what standard input
// still holds: the next line must be the one after the operator's.
#include "programs/prompt.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    int distance = 0;
    int result = prompt_distance(&distance);
    printf("prompt_distance -> %d, %d\n", result, distance);
    char next[256];
    if (fgets(next, sizeof next, stdin) != NULL) {
        next[strcspn(next, "\n")] = '\0';
        printf("next = %s\n", next);
    }
    return 0;
}
