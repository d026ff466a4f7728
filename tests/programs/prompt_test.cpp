// The operator's line: exactly one line is taken, whatever bytes it holds.
#include "tests/support/process.h"

#include <gtest/gtest.h>

namespace {

TEST(PromptLine, TakesExactlyOneLineThroughANulByte) {
    using namespace std::string_literals;
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> lines;
    };
    // The s suffix keeps the whole literal with its length; a plain C string would end at the NUL
    // and lose the lines after it. Each input has a line A behind the operator's, so "next = A"
    // shows that neither too little nor too much was taken.
    const Case cases[] = {
        {"NUL after the number",
         "50\0\nA\nB\n"s,
         {"dist? [cm]", "prompt_distance -> 0, 50", "next = A"}},
        {"NUL before any number",
         "x\0\nA\nB\n"s,
         {"dist? [cm]", "no distance given: type a whole number of centimetres",
          "prompt_distance -> -1, 0", "next = A"}},
        {"NUL alone",
         "\0\nA\n"s,
         {"dist? [cm]", "no distance given: type a whole number of centimetres",
          "prompt_distance -> -1, 0", "next = A"}},
        {"a line longer than the buffer",
         std::string(300, '7') + "\nA\n",
         {"dist? [cm]", "distance out of range: type a whole number of centimetres",
          "prompt_distance -> -1, 0", "next = A"}},
        {"plain", "60\nA\n", {"dist? [cm]", "prompt_distance -> 0, 60", "next = A"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::ProcessOptions options;
        options.input = c.input;
        options.timeout = std::chrono::seconds(10);
        auto result = test::run_process({test::helper_path("prompt_probe")}, options);
        // The probe exits with 0 even when prompt_distance returns -1, so a refusal shows only in
        // the printed lines compared next.
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(test::lines_of(result.out), c.lines);
    }
}

} // namespace
