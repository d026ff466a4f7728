#ifndef BENCH_COMMON_INSTRUCTIONS_H
#define BENCH_COMMON_INSTRUCTIONS_H

#include <functional>
#include <map>
#include <string>

namespace bench {

using Case = std::function<void()>;

// `PROGRAM --instructions NAME RUNS`: runs case NAME once to warm up, then
// RUNS times inside counted_runs, the one function that
// `valgrind --tool=callgrind --collect-atstart=no --toggle-collect=counted_runs*`
// counts, so the instructions of one run are the total over RUNS. OpenCV
// runs on the calling thread only, so that nothing escapes the count.
// Result: the exit status, or -1 when argv asks for no count.
int count_instructions(int argc, char **argv, const std::map<std::string, Case> &cases);

} // namespace bench

#endif
