// Takes one picture through the relocatable capture object:
// capture_main PATH DEVICE WIDTH HEIGHT
#include "vision/get_img.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PATH DEVICE WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    int result = get_img(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    std::printf("get_img = %d\n", result);
    return 0;
}
