/*
 * Checks that a program killed by a signal still stops the robot first. signal_child runs a helper
 * program against a simulated board, has the signal sent once the helper is ready, and lets the
 * board finish before collecting its frames and trace events. The two tests then judge the
 * collected SignalRun: one expects an exact exchange of three frames, the other floods the line
 * and looks for broken frames.
 */
#include "sim/board.h"
#include "tests/link/link_rigs.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

using linktest::square_on;
using linktest::wait_until;

struct SignalRun {
    test::ProcessResult result;
    std::vector<std::string> frames;
    // Trace events of kind "error", kept so that a test can print them as failures.
    std::vector<nlohmann::json> errors;
    std::vector<nlohmann::json> ends;
};

// The stop child on a simulated board, signalled once it says "ready".
SignalRun signal_child(int signal_number, const std::vector<std::string> &args = {}) {
    // Declared in order of use: the world writes to the trace, and the board refers to both.
    // Destruction runs the other way round, so neither outlives what it uses.
    sim::Trace trace;
    sim::World world(square_on(), trace);
    sim::Board board(world, trace);
    board.start();

    test::ProcessOptions options;
    options.env["ROBOT_SERIAL_DEVICE"] = board.device_path();
    options.timeout = std::chrono::seconds(10);
    options.signal_after_output = "ready\n";
    options.signal_to_send = signal_number;
    std::vector<std::string> argv{test::helper_path("link_stop_child")};
    argv.insert(argv.end(), args.begin(), args.end());
    SignalRun run;
    // Returns once the child is gone, but the board may still be working through bytes it
    // received.
    run.result = test::run_process(argv, options);
    // The stop is the last frame; whatever the board still has buffered
    // comes before it.
    wait_until([&] {
        auto frames = board.frames();
        return !frames.empty() && frames.back() == "80 00 40 00 00 00 00";
    });
    // The stop frame being received does not yet mean the motion has ended; without this wait its
    // "motion_end" event could be missing.
    wait_until([&] { return world.motion() == sim::Motion::none; });
    // Stopped before the copies are taken, so frames and events belong to the same finished run.
    board.stop();
    run.frames = board.frames();
    run.errors = trace.events("error");
    run.ends = trace.events("motion_end");
    return run;
}

// By default each of these ends a process, so the child can be seen to die of the very signal it
// was sent.
const int stop_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};

TEST(StopOnSignal, TheBoardGetsTheStopAndTheProgramDiesOfTheSignal) {
    for (int signal_number : stop_signals) {
        SCOPED_TRACE(strsignal(signal_number));
        SignalRun run = signal_child(signal_number);
        EXPECT_FALSE(run.result.timed_out);
        // Holds only if the signal itself killed the child; a handler that called exit would fail
        // here.
        EXPECT_EQ(signal_number, run.result.signal) << run.result.out << run.result.err;
        EXPECT_EQ("Arduino opened\nready\n", run.result.out);
        // The open's run-state query, the run, the stop.
        std::vector<std::string> expected = {"80 02 40 00 00 00 00", "80 00 40 01 20 01 48",
                                             "80 00 40 00 00 00 00"};
        EXPECT_EQ(expected, run.frames);
        ASSERT_EQ(1u, run.ends.size());
        EXPECT_EQ("stopped", run.ends[0]["reason"]) << "the run ended before the stop came";
    }
}

// Frames sent without a pause: the stop must come between two of them, never
// inside one, so the board sees only whole frames.
TEST(StopOnSignal, TheStopNeverLandsInsideAFrame) {
    for (int signal_number : stop_signals) {
        // The signal lands at a different point of the flood each time, so five tries per signal,
        // 25 runs in all, give more chances to hit the middle of a frame.
        for (int attempt = 0; attempt < 5; ++attempt) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + " attempt " +
                         std::to_string(attempt));
            SignalRun run = signal_child(signal_number, {"flood"});
            EXPECT_FALSE(run.result.timed_out);
            EXPECT_EQ(signal_number, run.result.signal) << run.result.err;
            // The query and the stop are the least there can be, and front and back need a list
            // that is not empty.
            ASSERT_GE(run.frames.size(), 2u);
            EXPECT_EQ(run.frames.front(), "80 02 40 00 00 00 00") << "the open's query";
            EXPECT_EQ(run.frames.back(), "80 00 40 00 00 00 00");
            // Skips the first and last frames, checked above. With two frames the loop does not
            // run; with three it checks only index 1.
            for (size_t i = 1; i + 1 < run.frames.size(); ++i) {
                ASSERT_EQ(run.frames[i], "80 00 40 01 20 01 48") << "frame " << i;
            }
            for (const auto &error : run.errors) {
                ADD_FAILURE() << error.dump();
            }
        }
    }
}

} // namespace
