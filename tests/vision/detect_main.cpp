// Runs the digit detection once per distance argument, as a program would.
// "dev=N" selects camera N for the detections after it. At the end it prints
// what the detections left of standard input, newlines shown as '|'.
#include "vision/number_detect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <string>

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    int number;
    number_get(&number);
    printf("before = %d\n", number);
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "dev=", 4) == 0) {
            number_set_device(std::atoi(argv[i] + 4));
            continue;
        }
        try {
            int result = number_detect((int)std::strtol(argv[i], nullptr, 10));
            number_get(&number);
            printf("result = %d, number = %d\n", result, number);
        } catch (const cv::Exception &error) {
            printf("image library error: %s\n", error.what());
            return 3;
        }
    }
    std::string unread;
    int c;
    while ((c = getchar()) != EOF) {
        unread += c == '\n' ? '|' : char(c);
    }
    printf("unread = \"%s\"\n", unread.c_str());
    return 0;
}
