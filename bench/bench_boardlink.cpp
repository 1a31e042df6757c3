// The library's own cost: one register request through a driver that costs nothing, the copy
// into the shared transfer buffer against memcpy, and a motor move; then the same requests with
// the trace on, appending to a file. Every benchmark also counts heap allocations inside its timed
// loop ("allocs", expected 0).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alloc_counter.h"
#include "boardlink.h"
#include "driver_null.h"
#include "trace.h"

namespace {

template <typename Body>
void run_counting_allocations(benchmark::State& state, Body body) {
    const std::size_t before = alloc_counter::count();
    for (auto _ : state) body();
    state.counters["allocs"] = static_cast<double>(alloc_counter::count() - before);
}

void BM_RegisterWrite(benchmark::State& state) {
    intptr_t slot = open_usb_board_seiko();
    int32_t value = 0;
    run_counting_allocations(state, [&] { benchmark::DoNotOptimize(cpu_usb_write_register(&slot, 0x81, ++value)); });
}
BENCHMARK(BM_RegisterWrite);

void BM_RegisterRead(benchmark::State& state) {
    intptr_t slot = open_usb_board_seiko();
    uint8_t value = 0;
    run_counting_allocations(state, [&] {
        benchmark::DoNotOptimize(cpu_usb_read_register(&slot, 0x0E, &value));
        benchmark::DoNotOptimize(value);
    });
}
BENCHMARK(BM_RegisterRead);

void BM_MotorMove(benchmark::State& state) {
    intptr_t slot = open_usb_board_seiko();
    uint32_t steps = 3000;
    run_counting_allocations(state, [&] {
        benchmark::DoNotOptimize(cpu_usb_motor_move(&slot, 1, 100, steps, 1));
        steps ^= 0x4000;  // alternate between a short and a long move
    });
}
BENCHMARK(BM_MotorMove);

std::vector<unsigned char>& source() {
    static std::vector<unsigned char> data(nullport::kSharedBufferSize + 64, 0x5A);
    return data;
}

// From an odd address, as image rows often are.
void BM_CopyBufToBoard(benchmark::State& state) {
    intptr_t slot = open_usb_board_seiko();
    const auto length = static_cast<int32_t>(state.range(0));
    const unsigned char* from = source().data() + 1;
    run_counting_allocations(state, [&] {
        benchmark::DoNotOptimize(cpu_usb_copy_buf_to_board(&slot, from, length));
        benchmark::ClobberMemory();
    });
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyBufToBoard)->RangeMultiplier(4)->Range(4 << 10, 16 << 20);

void BM_Memcpy(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const unsigned char* from = source().data() + 1;
    for (auto _ : state) {
        std::memcpy(nullport::shared_buffer, from, length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->RangeMultiplier(4)->Range(4 << 10, 16 << 20);

// With the trace on: each export formats its line and its driver lines on the stack and appends
// them to the file in one write. The file is emptied before each benchmark.
template <typename Body>
void run_traced(benchmark::State& state, Body body) {
    const char* path = std::getenv("BENCH_TRACE") ? std::getenv("BENCH_TRACE") : "boardlink_bench_trace.txt";
    std::remove(path);
    boardlink::trace::start(path, "bench");
    run_counting_allocations(state, body);
    boardlink::trace::stop();
    std::remove(path);
}

void BM_RegisterWriteTraced(benchmark::State& state) {
    intptr_t slot = open_usb_board_seiko();
    int32_t value = 0;
    run_traced(state, [&] { benchmark::DoNotOptimize(cpu_usb_write_register(&slot, 0x81, ++value)); });
}
BENCHMARK(BM_RegisterWriteTraced);

void BM_RegisterReadTraced(benchmark::State& state) {
    intptr_t slot = open_usb_board_seiko();
    uint8_t value = 0;
    run_traced(state, [&] {
        benchmark::DoNotOptimize(cpu_usb_read_register(&slot, 0x0E, &value));
        benchmark::DoNotOptimize(value);
    });
}
BENCHMARK(BM_RegisterReadTraced);

void BM_MotorMoveTraced(benchmark::State& state) {
    intptr_t slot = open_usb_board_seiko();
    uint32_t steps = 3000;
    run_traced(state, [&] {
        benchmark::DoNotOptimize(cpu_usb_motor_move(&slot, 1, 100, steps, 1));
        steps ^= 0x4000;
    });
}
BENCHMARK(BM_MotorMoveTraced);

}  // namespace

BENCHMARK_MAIN();
