#ifndef TESTS_LINK_LINK_RIGS_H
#define TESTS_LINK_LINK_RIGS_H

#include "robot/arduino.h"
#include "robot/request.h"
#include "sim/board.h"
#include "tests/link/pty_pair.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace linktest {

// Facing the wall square on, 80 cm away: both rangers read 80. The wheels
// cover exactly their amount, so a run's end is where its amount says, and
// the board does not reset when the link opens it.
inline sim::WorldConfig square_on() {
    sim::WorldConfig config = sim::board_without_reset(sim::ideal_wheels({}));
    config.heading_deg = 0;
    config.distance_cm = 80;
    return config;
}

inline sim::WorldConfig with_fault(const std::string &fault) {
    sim::WorldConfig config = square_on();
    config.board_fault = fault;
    return config;
}

// The robot's link opened on a simulated board, in this process.
class OnBoard {
  public:
    explicit OnBoard(const sim::WorldConfig &config = square_on())
        : world(config, trace), board(world, trace) {
        board.start();
        device.emplace("ROBOT_SERIAL_DEVICE", board.device_path());
        opened = arduino_open();
        opening_frames = board.frames().size();
    }
    ~OnBoard() {
        if (opened == 0) {
            arduino_close();
        }
        board.stop();
    }
    OnBoard(const OnBoard &) = delete;
    OnBoard &operator=(const OnBoard &) = delete;

    // The frames received after the open's own, once at least count of
    // them are in.
    std::vector<std::string> frames(std::size_t count) {
        wait_until([&] { return board.frames().size() >= opening_frames + count; });
        std::vector<std::string> all = board.frames();
        return {all.begin() + static_cast<std::ptrdiff_t>(opening_frames), all.end()};
    }

    sim::Trace trace;
    sim::World world;
    sim::Board board;
    std::optional<ScopedEnv> device;
    int opened = -1;
    std::size_t opening_frames = 0; // the open's run-state queries
};

// The answer of a stopped board to a run-state query.
inline const Bytes &stopped_reply() {
    static const Bytes reply = bytes_of("80 00 20 00 00 00 00");
    return reply;
}

// arduino_open on the test's board, which answers the open's first run-state
// query as a board that has booted would.
inline int open_played(PtyPair &pty) {
    OneReply board(pty, stopped_reply());
    return arduino_open();
}

// The robot's link opened on a pseudo-terminal where the test plays the board.
class PlayedBoard : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(0, open_played(pty)); }
    void TearDown() override { arduino_close(); }

    PtyPair pty;
    ScopedEnv device{"ROBOT_SERIAL_DEVICE", pty.slave_path()};
};

// A rotation, then the run state and the battery read back from the board:
// the basic requests at work end to end.
inline void rotate_and_read_back() {
    request_set_runmode(RUN_ROTATE, 10, 360);
    run_state_t state = RUN_STOP;
    int val1, val2;
    double volts = 0;
    ASSERT_EQ(0, request_get_runmode(&state, &val1, &val2));
    EXPECT_EQ(RUN_ROTATE, state);
    ASSERT_EQ(0, request_get_batt(&volts));
    EXPECT_DOUBLE_EQ(7.45, volts);
}

} // namespace linktest

#endif
