#ifndef BENCH_COMMON_QUIET_H
#define BENCH_COMMON_QUIET_H

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

// Puts `fd` on /dev/null while it lives. The pipeline prints its lines to
// stdout and the key prompts to stderr, which would bury the report; the key
// waits read stdin, which must be at its end so that they go on at once.
class OnDevNull {
  public:
    explicit OnDevNull(int fd) : fd_(fd), saved_(dup(fd)) {
        std::fflush(stdout);
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        dup2(null, fd_);
        close(null);
    }
    ~OnDevNull() {
        std::fflush(stdout);
        dup2(saved_, fd_);
        close(saved_);
        clearerr(stdin);
    }
    OnDevNull(const OnDevNull &) = delete;
    OnDevNull &operator=(const OnDevNull &) = delete;

  private:
    int fd_;
    int saved_;
};

} // namespace bench

#endif
