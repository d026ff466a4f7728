/*
 * Runs the simulated board on a pseudo-terminal and checks it from the program's end of the line,
 * writing raw frames and comparing the raw replies. A rig holds one trace, one world and one
 * board: a frame written to the port passes through the board into the world, and both leave
 * events in the trace that the tests read back. Because the board works alongside the test, a test
 * first waits for a reply, a frame count or a trace event before it looks at the world. The later
 * tests change the configuration to bring in faults, a closing port or a reset on opening.
 */
#include "sim/board.h"
#include "tests/link/pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <termios.h>
#include <unistd.h>

namespace {

using linktest::Bytes;
using linktest::bytes_of;
using linktest::hex_of;
using linktest::wait_until;
using namespace std::chrono_literals;

// Code 10 with both values 0. A frame carries 7 payload bits per byte, so the 16-bit code spreads
// over the first three bytes: 10 is binary 1010, whose upper 10 ends byte 1 (02) and whose lower
// 10 sits in bits 6 and 5 of byte 2 (40).
const char run_state_query[] = "80 02 40 00 00 00 00";
// The run state comes back in the code field: 1 stopped, 2 straight, 3 rotating, seen in byte 2 as
// 20, 40 and 60.
const char reply_stopped[] = "80 00 20 00 00 00 00";
const char reply_straight[] = "80 00 40 00 00 00 00";
const char reply_rotating[] = "80 00 60 00 00 00 00";

// Ideal wheels: a run ends where its amount says; no reset when the rig
// opens the port.
sim::WorldConfig square_on() {
    sim::WorldConfig config = sim::board_without_reset(sim::ideal_wheels({}));
    // Heading and distance are fixed because tests count on them: the rangers answer 80, and a 2
    // cm run leaves y at 78.
    config.heading_deg = 0;
    config.distance_cm = 80;
    return config;
}

// A board on its pseudo-terminal, and the test in the program's place on the
// slave side, talking raw bytes.
class BoardRig {
  public:
    // The board has to be started before the port is opened, since a board that was never started
    // has an empty device path.
    explicit BoardRig(const sim::WorldConfig &config = square_on())
        : world(config, trace), board(world, trace) {
        board.start();
        open_port();
    }
    // Gives up the test's end first, then stops the board; both calls do no harm when a test has
    // already made them.
    ~BoardRig() {
        close_port();
        board.stop();
    }

    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. A failed
    // open leaves port at -1 without a report, and an earlier descriptor is overwritten, so call
    // close_port before opening again.
    void open_port() { port = open(board.device_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }
    void close_port() {
        if (port >= 0) {
            close(port);
            port = -1;
        }
    }

    // A failed ASSERT here only returns from send; the test goes on and fails later for want of a
    // reply.
    void send(const std::string &hex) {
        Bytes bytes = bytes_of(hex);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(port, bytes.data(), bytes.size()));
    }

    // Sends one whole frame and waits until the board has taken it in.
    void command(const std::string &hex) {
        // Counted before sending, as the board may take the frame in before write returns. Only a
        // whole frame raises the count, so a fragment passed to command would time out.
        std::size_t before = board.frames().size();
        send(hex);
        ASSERT_TRUE(wait_until([&] { return board.frames().size() > before; })) << hex;
    }

    // Up to count bytes from the board, waiting at most limit.
    Bytes receive(std::size_t count, std::chrono::milliseconds limit = 5000ms) {
        Bytes bytes;
        // One deadline for the whole call, not per byte, so a slow trickle of bytes cannot stretch
        // the wait beyond limit.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (bytes.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd waiting = {port, POLLIN, 0};
            if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            std::uint8_t byte;
            // Reading single bytes means the call takes no more than count and leaves the rest
            // queued for the next receive. End of file or an error ends the loop, and the caller
            // gets what came so far.
            if (read(port, &byte, 1) != 1) {
                break;
            }
            bytes.push_back(byte);
        }
        return bytes;
    }

    std::string reply_to(const std::string &query) {
        send(query);
        // Reads exactly one frame's length, so leftovers in the queue would be taken for the start
        // of this reply. When nothing or too little arrives the hex is merely shorter and the
        // caller's comparison fails.
        return hex_of(receive(7));
    }

    // True once the event has occurred at any time since the rig was built, not just since the
    // last command.
    bool traced(const std::string &ev) { return !trace.events(ev).empty(); }

    std::vector<std::string> errors() {
        std::vector<std::string> what;
        for (const auto &event : trace.events("error")) {
            what.push_back(event["what"].get<std::string>());
        }
        return what;
    }

    // Searches the errors of the rig's whole life, so a loop over cases needs a different text in
    // each one to prove anything.
    bool error_mentions(const std::string &text) {
        for (const auto &what : errors()) {
            if (what.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The order of these members matters: world is built on trace, and board on both, and
    // destruction runs the other way round, so neither outlives what it was given.
    sim::Trace trace;
    sim::World world;
    sim::Board board;
    int port = -1;
};

// The answer fills the same three fields as a command. The battery value 745 is the code itself
// (81 3A 20), the ranger reply holds 80 in the code and again in the first value, and the pwm
// reply holds 255 in the second (03 7E).
TEST(Board, QueriesAreAnsweredFromTheWorld) {
    const struct {
        const char *name;
        const char *query;
        const char *reply;
    } cases[] = {
        {"run state at rest", run_state_query, reply_stopped},
        {"battery 745", "80 03 00 00 00 00 00", "81 3A 20 00 00 00 00"},
        {"both rangers' distance 80", "80 02 60 00 00 00 00", "80 14 00 05 00 00 00"},
        {"pwm at rest", "80 03 20 00 00 00 00", "80 00 00 00 00 03 7E"},
        {"pwm sub at rest", "80 03 40 00 00 00 00", "80 00 00 00 00 00 00"},
    };
    BoardRig rig;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.reply, rig.reply_to(row.query));
        EXPECT_EQ(row.query, rig.board.frames().back());
    }
    EXPECT_TRUE(rig.errors().empty());
}

// Checks that the trace shows the decoded fields beside the raw hex: code 12 in, 745 out.
TEST(Board, TracesEveryFrameInAndOutWithItsFields) {
    BoardRig rig;
    ASSERT_EQ("81 3A 20 00 00 00 00", rig.reply_to("80 03 00 00 00 00 00"));
    auto in = rig.trace.events("frame_in");
    ASSERT_EQ(1u, in.size());
    EXPECT_EQ("80 03 00 00 00 00 00", in[0]["hex"]);
    EXPECT_EQ(12, in[0]["cmd"]);
    EXPECT_EQ(0, in[0]["val1"]);
    EXPECT_EQ(0, in[0]["val2"]);
    // The reply can be read from the port before its frame_out event is in the trace, hence the
    // wait.
    ASSERT_TRUE(wait_until([&] { return rig.traced("frame_out"); }));
    auto out = rig.trace.events("frame_out");
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("81 3A 20 00 00 00 00", out[0]["hex"]);
    EXPECT_EQ(745, out[0]["cmd"]);
    EXPECT_EQ(0, out[0]["val1"]);
    EXPECT_EQ(0, out[0]["val2"]);
    EXPECT_GE(out[0]["t"].get<double>(), in[0]["t"].get<double>());
}

// The steps share one rig and build on each other: the stop needs the run before it, and the last
// step shows that a new motion takes over without a stop in between.
TEST(Board, MotionCommandsDriveTheWorldAndTheRunState) {
    const struct {
        const char *name;
        const char *command;
        sim::Motion motion;
        const char *reply;
    } steps[] = {
        {"straight 20, 1000", "80 00 40 01 20 0F 50", sim::Motion::straight, reply_straight},
        {"stop", "80 00 20 00 00 00 00", sim::Motion::none, reply_stopped},
        {"rotate 10, 90", "80 00 60 00 50 01 34", sim::Motion::rotate, reply_rotating},
        {"straight 0, 0 stops at once", "80 00 40 00 00 00 00", sim::Motion::none, reply_stopped},
        {"rotate 10, -90", "80 00 60 00 57 7E 4C", sim::Motion::rotate, reply_rotating},
        {"straight replaces the rotation", "80 00 40 01 20 0F 50", sim::Motion::straight,
         reply_straight},
    };
    BoardRig rig;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        rig.send(step.command);
        // The board handles bytes in order, so an answer to the query proves that the command
        // before it has been carried out. Only then is it sound to look at the world's motion. The
        // long amounts, such as 1000 cm at 40 cm/s, keep the run going meanwhile.
        EXPECT_EQ(step.reply, rig.reply_to(run_state_query));
        EXPECT_EQ(step.motion, rig.world.motion());
    }
    auto in = rig.trace.events("frame_in");
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(2, in[0]["cmd"]);
    EXPECT_EQ(20, in[0]["val1"]);
    EXPECT_EQ(1000, in[0]["val2"]);
}

TEST(Board, AMotionEndsByItselfOnceItsAmountIsCovered) {
    BoardRig rig;
    rig.command("80 00 40 01 20 00 04"); // straight 20, 2 cm: 50 ms at 40 cm/s
    ASSERT_TRUE(wait_until([&] { return rig.world.motion() == sim::Motion::none; }));
    EXPECT_EQ(reply_stopped, rig.reply_to(run_state_query));
    // The world starts 80 cm away and the run covers 2 cm, which leaves 78.
    EXPECT_NEAR(78.0, rig.world.pose().y_cm, 0.01);
}

// The frame is code 4 with the values 5 and -7; the second shows that negative values reach the
// trace with their sign.
TEST(Board, LineTraceIsTracedAndMovesNothing) {
    BoardRig rig;
    rig.send("80 01 00 00 2F 7F 72");
    // Nothing comes back before the answer to the next query.
    EXPECT_EQ(reply_stopped, rig.reply_to(run_state_query));
    auto traced = rig.trace.events("linetrace");
    ASSERT_EQ(1u, traced.size());
    EXPECT_EQ(5, traced[0]["val1"]);
    EXPECT_EQ(-7, traced[0]["val2"]);
    EXPECT_TRUE(rig.trace.events("motion").empty());
}

// Takes codes from around the known ones and from the ends of the range, such as -1, whose sixteen
// set bits give FF 7F 60.
TEST(Board, UnknownCodesAreErrorsWithoutReply) {
    const struct {
        int code;
        const char *frame;
    } cases[] = {{0, "80 00 00 00 00 00 00"},  {5, "80 01 20 00 00 00 00"},
                 {9, "80 02 20 00 00 00 00"},  {15, "80 03 60 00 00 00 00"},
                 {-1, "FF 7F 60 00 00 00 00"}, {32767, "BF 7F 60 00 00 00 00"}};
    BoardRig rig;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.code);
        rig.send(row.frame);
        // Had the unknown code been answered, that answer would be first in the queue and would be
        // read here in place of the run state.
        EXPECT_EQ(reply_stopped, rig.reply_to(run_state_query)) << "a reply to the unknown code";
        EXPECT_TRUE(rig.error_mentions("unknown command code " + std::to_string(row.code)));
    }
    EXPECT_TRUE(rig.trace.events("motion").empty());
}

// The query sent after each broken piece must still be answered. For the frame cut short, it is
// the query's own start byte, with bit 7 set, that shows the earlier frame will not be completed.
TEST(Board, BrokenFramingIsAnErrorAndTheNextFrameStillCounts) {
    const struct {
        const char *name;
        const char *bytes;
        const char *error;
    } cases[] = {
        {"stray bytes outside a frame", "11 22", "stray byte 11"},
        {"a frame cut short", "80 02 40", "frame cut short after 3 bytes"},
        {"the spare bit set", "80 01 00 00 00 00 01", "spare bit set"},
    };
    BoardRig rig;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        rig.send(row.bytes);
        EXPECT_EQ(reply_stopped, rig.reply_to(run_state_query));
        EXPECT_TRUE(rig.error_mentions(row.error));
        EXPECT_EQ(run_state_query, rig.board.frames().back());
    }
}

TEST(Board, FramesListsEveryWholeFrameInOrder) {
    BoardRig rig;
    // Two whole frames with a stray 13 between them, then the first three bytes of a third. The
    // query that follows cuts that one off, so the list holds the two frames and the query.
    rig.send("80 00 40 01 20 01 48 13 80 00 60 00 57 7F 76 80 02 40");
    rig.send(run_state_query);
    // Waiting for the query's reply makes sure everything sent before it has been read too.
    ASSERT_EQ(7u, rig.receive(7).size());
    std::vector<std::string> expected = {"80 00 40 01 20 01 48", "80 00 60 00 57 7F 76",
                                         run_state_query};
    EXPECT_EQ(expected, rig.board.frames());
}

TEST(Board, SurvivesSeededGarbageAndKeepsAnswering) {
    BoardRig rig;
    // A fixed seed, so a failure comes back on the next run.
    std::mt19937 random(99);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes garbage(6000);
    for (auto &b : garbage) {
        b = static_cast<std::uint8_t>(byte(random));
    }
    for (std::size_t at = 0; at < garbage.size(); at += 500) {
        ASSERT_EQ(500, write(rig.port, garbage.data() + at, 500));
        // Keep the board's answers from filling our side.
        rig.receive(1 << 16, 1ms);
    }
    rig.send("80 03 00 00 00 00 00");
    // Looks at the trace instead of the port, where answers to queries formed by chance in the
    // garbage may still be waiting. The garbage may also end inside a frame; the start byte of the
    // battery query puts the board back in step.
    ASSERT_TRUE(wait_until([&] {
        auto out = rig.trace.events("frame_out");
        return !rig.board.frames().empty() && rig.board.frames().back() == "80 03 00 00 00 00 00" &&
               !out.empty() && out.back()["cmd"] == 745;
    }));
    EXPECT_FALSE(rig.errors().empty());
    EXPECT_TRUE(rig.board.port_open());
}

// Bytes sent this way need not form frames: here a whole frame is followed by a lone 05. buffered
// counts what the program has not read yet, so it falls from 8 to 0 once receive has taken them.
TEST(Board, SendRawPutsBytesInThePortsInputQueue) {
    BoardRig rig;
    rig.board.send_raw(bytes_of("80 00 40 01 20 01 48 05"));
    EXPECT_EQ(8, rig.board.buffered());
    EXPECT_EQ("80 00 40 01 20 01 48 05", hex_of(rig.receive(8)));
    EXPECT_EQ(0, rig.board.buffered());
}

TEST(Board, TheProgramClosingItsEndLeavesThePortRawAndAnswering) {
    BoardRig rig;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        rig.close_port();
        rig.open_port();
        ASSERT_GE(rig.port, 0);
        termios settings{};
        ASSERT_EQ(0, tcgetattr(rig.port, &settings));
        // In canonical mode input would be held back until a line end, and with echo on the board
        // would get its own replies back as input.
        EXPECT_EQ(0u, settings.c_lflag & (ICANON | ECHO));
        // Output processing could alter bytes on their way to the board, for example by adding 0D
        // before a 0A.
        EXPECT_EQ(0u, settings.c_oflag & OPOST);
        EXPECT_EQ(reply_stopped, rig.reply_to(run_state_query));
    }
    EXPECT_TRUE(rig.board.port_open());
}

// Frames must stay readable after stop, as a test may look at them when the run is over. The
// second part covers a board that was never started: stop must cope with it, and its path stays
// empty.
TEST(Board, StopIsIdempotentAndKeepsWhatWasReceived) {
    BoardRig rig;
    EXPECT_EQ(reply_stopped, rig.reply_to(run_state_query));
    rig.board.stop();
    rig.board.stop();
    EXPECT_FALSE(rig.board.port_open());
    EXPECT_EQ(std::vector<std::string>{run_state_query}, rig.board.frames());

    sim::Trace trace;
    sim::World world(square_on(), trace);
    sim::Board never_started(world, trace);
    never_started.stop();
    EXPECT_TRUE(never_started.device_path().empty());
}

sim::WorldConfig with_fault(const std::string &fault) {
    sim::WorldConfig config = square_on();
    config.board_fault = fault;
    return config;
}

TEST(BoardFault, SilentNeverReplies) {
    BoardRig rig(with_fault("silent"));
    const char *queries[] = {run_state_query, "80 03 00 00 00 00 00", "80 02 60 00 00 00 00"};
    for (const char *query : queries) {
        SCOPED_TRACE(query);
        // Silence itself cannot be waited for. A new reply_withheld event marks the moment the
        // board has dealt with the query, and only after it does an empty queue mean that no
        // answer was given.
        std::size_t withheld = rig.trace.events("reply_withheld").size();
        rig.send(query);
        ASSERT_TRUE(
            wait_until([&] { return rig.trace.events("reply_withheld").size() > withheld; }));
        EXPECT_EQ(0, rig.board.buffered());
    }
    EXPECT_TRUE(rig.trace.events("frame_out").empty());
    EXPECT_EQ(3u, rig.board.frames().size());
}

TEST(BoardFault, LateReplyComesAfterTheQueryPause) {
    BoardRig rig(with_fault("late_reply"));
    EXPECT_EQ("81 3A 20 00 00 00 00", rig.reply_to("80 03 00 00 00 00 00"));
    auto in = rig.trace.events("frame_in");
    ASSERT_TRUE(wait_until([&] { return rig.traced("frame_out"); }));
    auto out = rig.trace.events("frame_out");
    ASSERT_EQ(1u, in.size());
    ASSERT_EQ(1u, out.size());
    // Measured between the trace's own times, in seconds, so delays in the test's reading do not
    // count: the reply must leave at least 75 ms after the query came in.
    EXPECT_GE(out[0]["t"].get<double>() - in[0]["t"].get<double>(), 0.075);
}

TEST(BoardFault, StrayBytesComeBeforeEachReply) {
    BoardRig rig(with_fault("stray_bytes"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rig.send(run_state_query);
        // Three stray bytes and a seven-byte reply. The strays have bit 7 clear, so none of them
        // can pass for the start of a frame.
        Bytes got = rig.receive(10);
        ASSERT_EQ(10u, got.size()) << hex_of(got);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(0, got[i] & 0x80) << "stray " << i;
        }
        EXPECT_EQ(reply_stopped, hex_of(Bytes(got.begin() + 3, got.end())));
    }
    EXPECT_EQ(2u, rig.trace.events("stray_bytes").size());
}

// The reported state parts from the world's here: the world comes to rest, yet the answer stays at
// the last real motion. Neither a stop nor a straight run of 0, 0 changes it, so both still give
// rotating.
TEST(BoardFault, NeverStopsReportsEveryMotionAsRunningForEver) {
    BoardRig rig(with_fault("never_stops"));
    EXPECT_EQ(reply_stopped, rig.reply_to(run_state_query)) << "before any motion";
    const struct {
        const char *name;
        const char *command;
        const char *reply;
    } steps[] = {
        {"straight 20, 2", "80 00 40 01 20 00 04", reply_straight},
        {"rotate 10, 1", "80 00 60 00 50 00 02", reply_rotating},
        {"stop", "80 00 20 00 00 00 00", reply_rotating},
        {"straight 0, 0", "80 00 40 00 00 00 00", reply_rotating},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        rig.command(step.command);
        ASSERT_TRUE(wait_until([&] { return rig.world.motion() == sim::Motion::none; }));
        EXPECT_EQ(step.reply, rig.reply_to(run_state_query));
        // Asked twice, to show that the answer does not wear off after one query.
        EXPECT_EQ(step.reply, rig.reply_to(run_state_query));
    }
}

// With busy_polls set, the answers follow the number of queries and not the time. A run of 1000 cm
// would take 25 s at 40 cm/s, yet it is reported as straight twice and as stopped from the third
// query on. A motion of 0, 0 gets no busy answers at all.
TEST(BoardFault, BusyPollsReportEachMotionForExactlyThatManyQueries) {
    sim::WorldConfig config = square_on();
    config.busy_polls = 2;
    BoardRig rig(config);
    const struct {
        const char *name;
        const char *command;
        std::vector<const char *> replies;
    } motions[] = {
        {"straight 20, 1000",
         "80 00 40 01 20 0F 50",
         {reply_straight, reply_straight, reply_stopped, reply_stopped}},
        {"rotate 10, 90", "80 00 60 00 50 01 34", {reply_rotating, reply_rotating, reply_stopped}},
        {"straight 0, 0", "80 00 40 00 00 00 00", {reply_stopped}},
    };
    for (const auto &motion : motions) {
        SCOPED_TRACE(motion.name);
        rig.send(motion.command);
        for (std::size_t i = 0; i < motion.replies.size(); ++i) {
            EXPECT_EQ(motion.replies[i], rig.reply_to(run_state_query)) << "query " << i;
        }
    }
    // A stop in the middle of the busy queries ends them.
    rig.send("80 00 40 01 20 0F 50");
    // Uses up one of the two busy answers, so the stop arrives while one is still due.
    EXPECT_EQ(reply_straight, rig.reply_to(run_state_query));
    rig.send("80 00 20 00 00 00 00");
    EXPECT_EQ(reply_stopped, rig.reply_to(run_state_query));
}

TEST(BoardFault, DroppedRepliesLeaveThoseQueriesUnanswered) {
    sim::WorldConfig config = square_on();
    // Run-state queries are counted from 0, so these are the second and the fourth; the trace
    // gives the same number in its query field.
    config.drop_replies = {1, 3};
    BoardRig rig(config);
    for (int query = 0; query < 5; ++query) {
        SCOPED_TRACE(query);
        bool dropped = query == 1 || query == 3;
        std::size_t withheld = rig.trace.events("reply_withheld").size();
        rig.send(run_state_query);
        if (dropped) {
            ASSERT_TRUE(
                wait_until([&] { return rig.trace.events("reply_withheld").size() > withheld; }));
            EXPECT_EQ(query, rig.trace.events("reply_withheld").back()["query"]);
            EXPECT_EQ(0, rig.board.buffered());
        } else {
            EXPECT_EQ(reply_stopped, hex_of(rig.receive(7)));
        }
    }
    // Other queries do not count.
    EXPECT_EQ("81 3A 20 00 00 00 00", rig.reply_to("80 03 00 00 00 00 00"));
}

TEST(BoardFault, PortClosesAfterTheSetTime) {
    sim::WorldConfig config = square_on();
    config.port_closes_after_s = 0.2;
    BoardRig rig(config);
    EXPECT_EQ(reply_stopped, rig.reply_to(run_state_query));
    ASSERT_TRUE(wait_until([&] { return !rig.board.port_open(); }));
    auto opened = rig.trace.events("port_open");
    auto closed = rig.trace.events("port_closed");
    ASSERT_EQ(1u, opened.size());
    ASSERT_EQ(1u, closed.size());
    EXPECT_GE(closed[0]["t"].get<double>() - opened[0]["t"].get<double>(), 0.2);

    std::uint8_t byte = 0x80;
    // With the board's end gone, writing fails, while reading may give either end of file or an
    // error, so both are accepted.
    EXPECT_EQ(-1, write(rig.port, &byte, 1));
    EXPECT_LE(read(rig.port, &byte, 1), 0);
    EXPECT_EQ(0, rig.board.buffered());
    // Nothing to compare: the call only has to return on a closed port.
    rig.board.send_raw(bytes_of("80"));
    int again = open(rig.board.device_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_LT(again, 0);
    if (again >= 0) {
        close(again);
    }
}

} // namespace

namespace {

// The board resets when the port is opened: deaf for reset_on_open_ms, then
// its boot bytes, then frames count again.
TEST(BoardReset, FramesSentWhileItBootsAreLost) {
    struct Case {
        const char *name;
        int reset_ms;
        std::chrono::milliseconds sent_after;
        bool taken;
    };
    // A frame is lost when it is sent before the reset time has passed since opening: 1000 ms is
    // inside 1500, 500 ms is past 300. A reset time of 0 means no reset, and then no board_reset
    // event either.
    const Case cases[] = {
        {"a frame 1 s after open, 1.5 s reset: lost", 1500, 1000ms, false},
        {"a frame at once, 0.3 s reset: lost", 300, 0ms, false},
        {"a frame 0.5 s after open, 0.3 s reset: taken", 300, 500ms, true},
        {"a frame at once, no reset: taken", 0, 0ms, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = square_on();
        config.reset_on_open_ms = c.reset_ms;
        BoardRig rig(config);
        std::this_thread::sleep_for(c.sent_after);
        rig.send("80 00 40 01 20 00 28"); // straight 20, 20 cm
        if (c.taken) {
            ASSERT_TRUE(wait_until([&] { return rig.board.frames().size() == 1; }));
            EXPECT_TRUE(rig.traced("motion"));
        } else {
            // The ignored event shows that the board did see the bytes and dropped them; without
            // this wait the empty lists below could just mean it had not got to them yet.
            ASSERT_TRUE(wait_until([&] { return rig.traced("ignored"); }));
            EXPECT_TRUE(rig.board.frames().empty());
            EXPECT_FALSE(rig.traced("motion"));
            EXPECT_EQ(sim::Motion::none, rig.world.motion());
        }
        EXPECT_EQ(c.reset_ms > 0, rig.traced("board_reset"));
    }
}

TEST(BoardReset, BootBytesComeOnceItListensAgain) {
    sim::WorldConfig config = square_on();
    config.reset_on_open_ms = 300;
    // F0 has bit 7 set like a start byte, so a reader looking for frames could take it for the
    // beginning of one.
    config.boot_bytes = {0x0D, 0x0A, 0xF0};
    BoardRig rig(config);
    // The 200 ms limit ends well inside the 300 ms reset, which leaves a margin before the boot
    // bytes are due.
    EXPECT_TRUE(rig.receive(1, 200ms).empty()) << "nothing while it boots";
    EXPECT_EQ("0D 0A F0", hex_of(rig.receive(3, 1000ms)));
    EXPECT_EQ(reply_stopped, rig.reply_to(run_state_query)) << "listening after its boot";
}

TEST(BoardReset, OpeningThePortAgainStopsTheRun) {
    sim::WorldConfig config = square_on();
    config.reset_on_open_ms = 200;
    BoardRig rig(config);
    // Longer than the reset, as a command sent earlier would be ignored and no run would start.
    std::this_thread::sleep_for(300ms);
    rig.command("80 00 40 01 20 0F 50"); // straight 20, 1000 cm
    EXPECT_EQ(sim::Motion::straight, rig.world.motion());
    rig.close_port();
    EXPECT_EQ(sim::Motion::straight, rig.world.motion()) << "closing alone resets nothing";
    rig.open_port();
    ASSERT_TRUE(wait_until([&] { return rig.world.motion() == sim::Motion::none; }));
    auto ends = rig.trace.events("motion_end");
    ASSERT_EQ(1u, ends.size());
    // The run must end by being stopped; one that had covered its amount would also leave the
    // world at rest.
    EXPECT_EQ("stopped", ends[0]["reason"]);
}

} // namespace
