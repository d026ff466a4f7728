#include "sim/board.h"
#include "tests/link/link_rigs.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

using linktest::square_on;
using linktest::wait_until;

TEST(StopOnSignal, TheBoardGetsTheStopAndTheProgramDiesOfTheSignal) {
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        sim::Trace trace;
        sim::World world(square_on(), trace);
        sim::Board board(world, trace);
        board.start();

        test::ProcessOptions options;
        options.env["ROBOT_SERIAL_DEVICE"] = board.device_path();
        options.timeout = std::chrono::seconds(10);
        options.signal_after_output = "ready\n";
        options.signal_to_send = signal_number;
        test::ProcessResult result =
            test::run_process({test::helper_path("link_stop_child")}, options);

        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(signal_number, result.signal) << result.out << result.err;
        EXPECT_EQ("Arduino opened\nready\n", result.out);
        ASSERT_TRUE(wait_until([&] { return board.frames().size() >= 2; }));
        std::vector<std::string> expected = {"80 00 40 01 20 01 48", "80 00 40 00 00 00 00"};
        EXPECT_EQ(expected, board.frames());
        ASSERT_TRUE(wait_until([&] { return world.motion() == sim::Motion::none; }));
        auto ends = trace.events("motion_end");
        ASSERT_EQ(1u, ends.size());
        EXPECT_EQ("stopped", ends[0]["reason"]) << "the run ended before the stop came";
        board.stop();
    }
}

} // namespace
