// The demo's terminal view: every region picture of the classifier folds into
// one line naming where it is kept; every other line passes unchanged.
#include "tests/support/process.h"

#include <gtest/gtest.h>

namespace {

// Feeds made-up program output to the awk folding script and compares what it prints, character
// for character, with the expected text. fold passes the text on standard input and sets full, the
// file name that the folded lines quote; the tests create no such file.
test::ProcessResult fold(const std::string &output) {
    test::ProcessOptions options;
    options.input = output;
    return test::run_process(
        {"awk", "-v", "full=out.txt", "-f", test::source_path("tools/fold_pictures.awk")}, options);
}

TEST(DemoFold, EachPictureBecomesOneLineAndTheRestPasses) {
    test::ProcessResult result = fold("Start number_detect \n"
                                      "[BINR_ROI] press Enter\n"
                                      "111  111\n"
                                      "11    11\n"
                                      "        \n"
                                      "f1=1  f2=0\n"
                                      "label[ 0] (cntr[ 1]) : number =  7\n"
                                      "1 1\n"
                                      "number[0] = 7\n");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Start number_detect \n"
                          "[BINR_ROI] press Enter\n"
                          "  [region picture, 8 x 3 characters: lines 3-5 of out.txt]\n"
                          "f1=1  f2=0\n"
                          "label[ 0] (cntr[ 1]) : number =  7\n"
                          "  [region picture, 3 x 1 characters: lines 8-8 of out.txt]\n"
                          "number[0] = 7\n");
}

TEST(DemoFold, APictureAtTheEndIsFoldedToo) {
    // No ordinary line follows to end this picture, so only the end of the input can make the
    // script print it.
    test::ProcessResult result = fold("count[ 0] : dist =  79\n11\n 1\n");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "count[ 0] : dist =  79\n"
                          "  [region picture, 2 x 2 characters: lines 2-3 of out.txt]\n");
}

} // namespace
