// Decoding and encoding LAZ point data of format 1 (point10 + GPS time), 10 million drawn points of a
// scan-like cloud, on one thread and on every core. Run: build/<dir>/bench/bench_laz
//
// Counters: items_per_second is points per second; ratio the compressed size as a fraction of the
// records'.
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "las/ByteOrder.h"
#include "las/laz/LazCodec.h"
#include "las/laz/LazVlr.h"

namespace {

using namespace plenmark::las;
using namespace plenmark::las::laz;

constexpr std::uint64_t kPoints = 10'000'000;
constexpr std::size_t kRecordLength = 28;
// LAZ records the position of its chunk table as an offset in the file, so compressing and
// decompressing must be given the same start of the point data.
constexpr std::uint64_t kPointDataOffset = 227;

// Scan lines across a gently rolling surface: x steps along the line, y per line, z a smooth field
// with noise, one to three returns, GPS time at a fixed pulse rate. Fixed seed.
const std::vector<std::uint8_t>& Records()
{
    // Takes 280 MB and is filled on first use. The benchmarks fetch it before their loops, which
    // keeps the generation out of the timing.
    static const std::vector<std::uint8_t> records = [] {
        std::vector<std::uint8_t> r(kPoints * kRecordLength);
        std::mt19937 random(42);
        double time = 300000.0;
        for (std::uint64_t i = 0; i < kPoints; ++i) {
            std::uint8_t* p = r.data() + i * kRecordLength;
            const std::int32_t line = static_cast<std::int32_t>(i / 2000);
            const std::int32_t along = static_cast<std::int32_t>(i % 2000);
            const std::int32_t x = along * 35 + static_cast<std::int32_t>(random() % 9);
            const std::int32_t y = line * 40 + static_cast<std::int32_t>(random() % 9);
            const std::int32_t z =
                10000 + (x / 97) % 300 + (y / 131) % 200 + static_cast<std::int32_t>(random() % 25);
            // About nine records in ten get a single return, the others two or three. The return
            // number is then drawn from 1 to that count, for each record on its own.
            const std::uint8_t returns =
                static_cast<std::uint8_t>(1 + (random() % 10 == 0 ? 1 + random() % 2 : 0));
            const std::uint8_t number = static_cast<std::uint8_t>(1 + random() % returns);
            StoreLE(p, x);
            StoreLE(p + 4, y);
            StoreLE(p + 8, z);
            StoreLE(p + 12, static_cast<std::uint16_t>(200 + random() % 400));
            p[14] = static_cast<std::uint8_t>(number | (returns << 3) | ((line & 1) << 6));
            p[15] = static_cast<std::uint8_t>(random() % 4 == 0 ? 2 : 1);
            p[16] = static_cast<std::uint8_t>(along / 100);
            p[17] = 0;
            // Changes every 50 lines; the 5000 lines give ids 0 to 99.
            StoreLE(p + 18, static_cast<std::uint16_t>(line / 50));
            // Only a first return moves the clock on, so other records repeat the time before
            // them, and the encoder meets both changed and unchanged times.
            if (number == 1) {
                time += 0.00001;
            }
            StoreLE(p + 20, time);
        }
        return r;
    }();
    return records;
}

const std::vector<std::uint8_t>& Compressed()
{
    // Preparation for the decoding benchmark only, hence on every core whatever thread count is
    // being measured.
    static const std::vector<std::uint8_t> bytes =
        CompressPoints(VlrForFormat(1, kRecordLength), Records().data(), kPoints, kRecordLength,
                       kPointDataOffset, static_cast<int>(std::thread::hardware_concurrency()));
    return bytes;
}

int Threads(const benchmark::State& state)
{
    return state.range(0) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                               : static_cast<int>(state.range(0));
}

void BM_DecodeFormat1(benchmark::State& state)
{
    const LazVlr vlr = VlrForFormat(1, kRecordLength);
    const std::vector<std::uint8_t>& bytes = Compressed();
    // Allocated once and overwritten by each iteration, so the decoding time contains no
    // allocation of the output.
    std::vector<std::uint8_t> out(kPoints * kRecordLength);
    for (auto _ : state) {
        DecompressPoints(vlr, bytes, kPointDataOffset, kPoints, kRecordLength, out.data(), Threads(state));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
    // Compressed over raw bytes, so smaller is better: 70 MB for the 280 MB of records would give
    // 0.25.
    state.counters["ratio"] = static_cast<double>(bytes.size()) / static_cast<double>(out.size());
    state.counters["threads"] = Threads(state);
}

void BM_EncodeFormat1(benchmark::State& state)
{
    const LazVlr vlr = VlrForFormat(1, kRecordLength);
    const std::vector<std::uint8_t>& records = Records();
    std::size_t size = 0;
    for (auto _ : state) {
        // The result is created and freed in every iteration, so its memory handling counts
        // towards the encoding time. Only its size is kept, for the ratio.
        const std::vector<std::uint8_t> bytes =
            CompressPoints(vlr, records.data(), kPoints, kRecordLength, kPointDataOffset, Threads(state));
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(records.size());
    state.counters["threads"] = Threads(state);
}

// 1 thread and 0 = every core.
BENCHMARK(BM_DecodeFormat1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// With worker threads, wall-clock time shows the gain; the main thread's CPU time would leave
// their work out.
BENCHMARK(BM_EncodeFormat1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
