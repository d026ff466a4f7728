#ifndef TESTS_LINK_PTY_PAIR_H
#define TESTS_LINK_PTY_PAIR_H

#include "tests/support/scoped_env.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace linktest {

using Bytes = std::vector<std::uint8_t>;

// "80 00 40" <-> {0x80, 0x00, 0x40}.
Bytes bytes_of(const std::string &hex);
std::string hex_of(const Bytes &bytes);

// Polls condition until it holds or the limit passes; true when it held.
bool wait_until(const std::function<bool()> &condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A pseudo-terminal on which the test plays the board: it writes to the
// master, the code under test opens the slave by its path. The pair holds a
// raw slave descriptor of its own, so bytes written before the code opens the
// slave wait in its input queue, and it can count and take what is left there.
class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    const std::string &slave_path() const { return path_; }
    int master() const { return master_; }

    // Writes to the master and returns once all of it waits in the slave's
    // input queue (the kernel moves it over a moment later).
    void put(const Bytes &bytes);

    // Bytes waiting in the slave's input queue.
    int buffered() const;

    // Takes everything waiting in the slave's input queue.
    Bytes take_buffered();

    // Reads count bytes the slave side wrote, waiting at most limit.
    Bytes take_written(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    // Closes both ends held here: the slave side is hung up.
    void hang_up();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The test's board answering one query: reads the 7-byte query from the
// master, then writes the reply. Joined on destruction.
class OneReply {
  public:
    OneReply(PtyPair &pty, const Bytes &reply);
    ~OneReply();
    OneReply(const OneReply &) = delete;
    OneReply &operator=(const OneReply &) = delete;

    // The query as received; waits for the exchange to end.
    Bytes query();

  private:
    std::thread thread_;
    Bytes query_;
};

using test::ScopedEnv;

} // namespace linktest

#endif
