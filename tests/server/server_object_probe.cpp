#include "server/server.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

// A program of its own round the delivered object: one upload of the number
// given, and the result on the last line of standard output.
int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: server_object_probe NUMBER\n", stderr);
        return 2;
    }
    // As when started from a terminal, whatever the test runner ignores.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    int result = server_info_number(atoi(argv[1]));
    printf("%d\n", result);
    return 0;
}
