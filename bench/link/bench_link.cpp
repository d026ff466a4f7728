// The link's own cost: the codec, a frame hunt over a pseudo-terminal, and a
// whole run-state query against the simulated board, whose time beyond the
// 50 ms pause is what the link adds.
#include "robot/arduino.h"
#include "robot/request.h"
#include "sim/board.h"
#include "tests/link/pty_pair.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

namespace {

using linktest::bytes_of;
using linktest::PtyPair;
using linktest::ScopedEnv;

void BM_Encode(benchmark::State &state) {
    command_data_t record = {2, 20, 100};
    for (auto _ : state) {
        serial_data_t frame = arduino_encode1(arduino_encode2(record));
        benchmark::DoNotOptimize(frame);
        ++record.val2;
    }
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State &state) {
    serial_data_t frame = {{0x80, 0x00, 0x40, 0x01, 0x20, 0x01, 0x48}};
    for (auto _ : state) {
        command_data_t record = arduino_decode2(arduino_decode1(frame));
        benchmark::DoNotOptimize(record);
        frame.data[5] = (frame.data[5] + 1) & 0x7F;
    }
}
BENCHMARK(BM_Decode);

// arduino_read of what is buffered: a lone frame, or one behind three strays.
void BM_ReadBuffered(benchmark::State &state, const char *buffered) {
    PtyPair pty;
    ScopedEnv device("ROBOT_SERIAL_DEVICE", pty.slave_path());
    if (arduino_open() != 0) {
        state.SkipWithError("cannot open the link");
        return;
    }
    linktest::Bytes bytes = bytes_of(buffered);
    for (auto _ : state) {
        state.PauseTiming();
        pty.put(bytes);
        state.ResumeTiming();
        serial_data_t frame;
        if (arduino_read(&frame) != 0) {
            state.SkipWithError("no frame read");
            break;
        }
        benchmark::DoNotOptimize(frame);
    }
    arduino_close();
}
BENCHMARK_CAPTURE(BM_ReadBuffered, frame, "80 00 40 01 20 01 48")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadBuffered, strays_then_frame, "11 22 33 80 00 40 01 20 01 48")
    ->Unit(benchmark::kMicrosecond);

// The -1 of an empty buffer: one count asked.
void BM_ReadNothing(benchmark::State &state) {
    PtyPair pty;
    ScopedEnv device("ROBOT_SERIAL_DEVICE", pty.slave_path());
    if (arduino_open() != 0) {
        state.SkipWithError("cannot open the link");
        return;
    }
    for (auto _ : state) {
        serial_data_t frame;
        benchmark::DoNotOptimize(arduino_read(&frame));
    }
    arduino_close();
}
BENCHMARK(BM_ReadNothing)->Unit(benchmark::kMicrosecond);

// A whole query; "beyond_pause_ms" is its time less the 50 ms pause.
void BM_RunStateQuery(benchmark::State &state) {
    sim::WorldConfig config;
    sim::Trace trace;
    sim::World world(config, trace);
    sim::Board board(world, trace);
    board.start();
    ScopedEnv device("ROBOT_SERIAL_DEVICE", board.device_path());
    if (arduino_open() != 0) {
        state.SkipWithError("cannot open the link");
        return;
    }
    std::chrono::duration<double, std::milli> beyond{0};
    for (auto _ : state) {
        run_state_t run;
        int val1, val2;
        auto start = std::chrono::steady_clock::now();
        if (request_get_runmode(&run, &val1, &val2) != 0) {
            state.SkipWithError("no reply");
            break;
        }
        beyond += std::chrono::steady_clock::now() - start - std::chrono::milliseconds(50);
    }
    state.counters["beyond_pause_ms"] =
        benchmark::Counter(beyond.count(), benchmark::Counter::kAvgIterations);
    arduino_close();
    board.stop();
}
BENCHMARK(BM_RunStateQuery)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

BENCHMARK_MAIN();
