// Opens the switches with the io module, then reads them once for every line
// on standard input, until it ends: the lines stay requested in between.
#include "robot/io.h"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (io_open() != 0) {
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
#if IO_SWITCH_COUNT == 4
        int front, left, right, back;
        io_get_sw(&front, &left, &right, &back);
#else
        int front, left, right;
        io_get_sw(&front, &left, &right);
#endif
    }
    return 0;
}
