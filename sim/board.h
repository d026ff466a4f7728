#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include "sim/trace.h"
#include "sim/world.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// The motor controller board on the master side of a pseudo-terminal: takes
// 7-byte frames, drives the world, answers queries. Strict: bytes outside a
// frame, cut-short frames and unknown codes are traced as errors. The faults
// of the world's "board" section change how it answers. Like the real board
// it resets whenever the port is opened: the motors stop, and for
// reset_on_open_ms it takes no byte ("ignored" in the trace) before it sends
// its boot bytes and listens again.
class Board {
  public:
    Board(World &world, Trace &trace);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Opens the pseudo-terminal, raw, and starts answering on a thread.
    // Throws std::runtime_error when no pseudo-terminal can be had.
    void start();

    // The slave side, for ROBOT_SERIAL_DEVICE. Empty before start().
    std::string device_path() const;

    // Ends the thread and closes the port. Idempotent.
    void stop();

    // Every frame received and acted on, in order, as hex: "80 00 40 01 20 01 48".
    std::vector<std::string> frames() const;

    // Writes bytes to the program's side as they are, and returns once they
    // are in its input queue (give up after 1 s). For bytes the program has
    // not started reading yet; nothing once the port is closed.
    void send_raw(const std::vector<std::uint8_t> &bytes);

    // Bytes waiting in the program's input queue; 0 once the port is closed.
    int buffered() const;

    // False once port_closes_after_s has closed the port, or after stop().
    bool port_open() const;

  private:
    using Frame = std::array<std::uint8_t, 7>;
    struct Record {
        int cmd = 0;
        int val1 = 0;
        int val2 = 0;
    };
    struct Pending {
        double due_t = 0;
        Frame frame{};
        Record record;
    };

    void run();
    void watch_opens();
    void reset();
    void take(std::uint8_t byte);
    void handle(const Frame &frame);
    void answer_run_state();
    void reply(const Record &record);
    void write_reply(const Frame &frame, const Record &record);
    bool write_master(const std::uint8_t *bytes, std::size_t count);
    void close_port();
    int buffered_locked() const;
    Record pwm() const;

    World &world_;
    Trace &trace_;
    std::string path_;

    mutable std::mutex port_mutex_; // guards the two descriptors and writes to the master
    int master_ = -1;
    int slave_ = -1;
    int wake_ = -1;
    int opens_ = -1; // inotify: the program opening the slave side
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    double started_t_ = 0;

    mutable std::mutex frames_mutex_;
    std::vector<std::string> frames_;

    // Only the board thread touches these.
    Frame partial_{};
    std::size_t have_ = 0;
    std::vector<Pending> pending_;
    long run_state_queries_ = 0;
    double deaf_until_t_ = 0;
    bool boot_due_ = false;
    Motion commanded_ = Motion::none;
    int busy_left_ = 0;
    int speed_ = 0;
    int amount_ = 0;
};

} // namespace sim

#endif
