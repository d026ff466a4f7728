// The operator's distance line, as anything a terminal or a pipe can send:
// the distance is taken exactly when the first line holds a whole number
// that fits, and the line is consumed to its end and no further, so the
// "press Enter" waits that follow read the operator's next line.
#include "programs/prompt.h"
#include "tests/fuzz/check.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The prompt and its warnings are not what is under test; the fuzzer's
    // own report still reaches descriptor 2.
    stderr = fopen("/dev/null", "w");
    return freopen("/dev/null", "w", stdout) == nullptr || stderr == nullptr ? -1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    FILE *in = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "r");
    if (in == nullptr) {
        in = fopen("/dev/null", "r");
    }
    FILE *saved = stdin;
    stdin = in;
    int distance = 12345;
    int got = prompt_distance(&distance);
    long consumed = ftell(in);
    stdin = saved;
    fclose(in);

    // The line's first 255 bytes, read as text: a NUL ends the text, not the line.
    size_t newline = text.find('\n');
    std::string line = text.substr(0, std::min<size_t>(newline == std::string::npos ? text.size()
                                                                                    : newline + 1,
                                                         255));
    line = line.c_str();
    char *end;
    errno = 0;
    long value = std::strtol(line.c_str(), &end, 10);
    bool number = end != line.c_str() && errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
    if (text.empty()) {
        number = false;
    }
    FUZZ_CHECK((got == 0) == number);
    FUZZ_CHECK(got == 0 ? distance == value : distance == 12345);
    size_t line_end = newline == std::string::npos ? text.size() : newline + 1;
    FUZZ_CHECK(consumed == static_cast<long>(line_end));
    return 0;
}
