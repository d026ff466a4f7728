#ifndef TESTS_FUZZ_CHECK_H
#define TESTS_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

// Straight to descriptor 2: a target may point the stderr stream elsewhere.

// A broken property aborts, which libFuzzer reports as a crash and saves the
// input that caused it.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            dprintf(2, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);           \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

#endif
