/*
 * Runs one named case a given number of times for an instruction counter. Bad arguments give
 * status 2 and the list of cases; the warm-up run comes before counted_runs, so one-time set-up is
 * not counted.
 */
#include "bench/common/instructions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>

namespace bench {

// noinline keeps this a separate symbol that callgrind can toggle on; the asm makes the compiler
// assume memory is read here.
__attribute__((noinline)) void counted_runs(const Case &run, int runs) {
    for (int i = 0; i < runs; i++) {
        run();
    }
    asm volatile("" ::: "memory");
}

int count_instructions(int argc, char **argv, const std::map<std::string, Case> &cases) {
    if (argc < 2 || std::strcmp(argv[1], "--instructions") != 0) {
        return -1;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s --instructions NAME RUNS\n", argv[0]);
        return 2;
    }
    auto found = cases.find(argv[2]);
    int runs = std::atoi(argv[3]);
    if (found == cases.end() || runs < 1) {
        std::fprintf(stderr, "%s: no case %s (or RUNS < 1); cases:", argv[0], argv[2]);
        for (const auto &entry : cases) {
            std::fprintf(stderr, " %s", entry.first.c_str());
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    cv::setNumThreads(0);
    found->second();
    counted_runs(found->second, runs);
    return 0;
}

} // namespace bench
