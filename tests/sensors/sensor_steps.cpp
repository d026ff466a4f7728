// Calls the switch and ranger modules in the order named on the command
// line, each in a fresh process, and prints every result after the module's
// own lines: "<step> -> <result>".
#include "robot/io.h"
#include "robot/uss.h"

#include <cstdio>
#include <cstring>

namespace {

void print_switches() {
#if IO_SWITCH_COUNT == 4
    int front = -9, left = -9, right = -9, back = -9;
    io_get_sw(&front, &left, &right, &back);
    std::printf("io_get_sw -> %d %d %d %d\n", front, left, right, back);
#else
    int front = -9, left = -9, right = -9;
    io_get_sw(&front, &left, &right);
    std::printf("io_get_sw -> %d %d %d\n", front, left, right);
#endif
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    struct Step {
        const char *name;
        int (*call)();
    };
    const Step steps[] = {{"io_open", io_open},
                          {"uss_open_l", uss_open_l},
                          {"uss_open_r", uss_open_r},
                          {"uss_get_l", uss_get_l},
                          {"uss_get_r", uss_get_r}};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "io_get_sw") == 0) {
            print_switches();
            continue;
        }
        const Step *step = nullptr;
        for (const Step &known : steps) {
            if (std::strcmp(argv[i], known.name) == 0) {
                step = &known;
            }
        }
        if (step == nullptr) {
            std::fprintf(stderr, "sensor_steps: unknown step %s\n", argv[i]);
            return 2;
        }
        std::printf("%s -> %d\n", step->name, step->call());
    }
    return 0;
}
