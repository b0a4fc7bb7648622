// Decoding and encoding speed of the layered LAZ chunks (LAS 1.4 formats 6 to 8), in points per second
// on one thread: a synthetic airborne-like format 6 tile of fixed seed, and the real format 6 file when
// the shared data folder is beside the worktree.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "las/ByteOrder.h"
#include "las/laz/LazChunk.h"

namespace {

using namespace plenmark::las;
using laz::LazItem;

// Points per chunk; the last chunk of a cloud holds what remains.
constexpr std::uint32_t kChunkSize = 50000;
const std::vector<LazItem> kFormat6 = {{laz::kItemPoint14, 30, 3}};

// Encoded chunks ready for decoding. bytes and counts run in parallel, one entry per chunk, and
// points is the sum of counts, from which DecodeChunks sizes its output. The default record length
// is that of format 6 without extra bytes.
struct Chunks {
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<std::uint32_t> counts;
    std::vector<LazItem> items;
    std::size_t recordLength = 30;
    std::size_t points = 0;
};

// A scan-line pattern: small steps along a line, returns of 1 to 4 per pulse, slowly varying height,
// intensity and class, GPS time advancing per pulse.
std::vector<std::uint8_t> SyntheticFormat6(std::size_t count)
{
    std::mt19937 random(20240601);
    std::vector<std::uint8_t> records(30 * count);
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 12000;
    double time = 2.5e8;
    // Equal to pulse at the start, so that the first record opens a new pulse.
    std::uint32_t returns = 1;
    std::uint32_t pulse = 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* r = records.data() + 30 * i;
        // returns is the current return's number and pulse the number of returns in its pulse. A
        // pulse of 3 gives three records in a row, 1 of 3 to 3 of 3, which share x, y and time.
        if (returns >= pulse) {
            pulse = 1 + random() % 4;
            returns = 1;
            x += 30 + static_cast<std::int32_t>(random() % 7);
            y += static_cast<std::int32_t>(random() % 5) - 2;
            time += 0.0000125;
            // Looked at only when a pulse starts, so a jump back to a new line needs a pulse that
            // begins on a multiple of 2000. Record 0 qualifies too, which puts the first x near
            // -60000.
            if (i % 2000 == 0) {
                x -= 60000;
                y += 80;
            }
        } else {
            ++returns;
        }
        z += static_cast<std::int32_t>(random() % 41) - 20;
        StoreLE(r, x);
        StoreLE(r + 4, y);
        // Later returns lie deeper: 300 units below z for the first, 900 for the third.
        StoreLE(r + 8, z - static_cast<std::int32_t>(returns) * 300);
        StoreLE(r + 12, static_cast<std::uint16_t>(200 + random() % 400));
        // Return number in the low four bits, return count in the high four: 2 of 3 gives 2 + 48 =
        // 50.
        r[14] = static_cast<std::uint8_t>(returns | (pulse << 4));
        r[15] = 0;
        // The last return of a pulse, a single one included, gets class 2 and the others class 1.
        r[16] = static_cast<std::uint8_t>(returns == pulse ? 2 : 1);
        r[17] = 0;
        // Signed, since x may be negative: -59970 gives -59.
        StoreLE(r + 18, static_cast<std::int16_t>((x / 1000) % 3000));
        StoreLE(r + 20, std::uint16_t{7});
        StoreLE(r + 22, time);
    }
    return records;
}

Chunks EncodeChunks(const std::vector<std::uint8_t>& records, const std::vector<LazItem>& items)
{
    Chunks chunks;
    chunks.items = items;
    // Records are taken as 30 bytes each, so items must describe exactly that length.
    chunks.points = records.size() / 30;
    for (std::size_t first = 0; first < chunks.points; first += kChunkSize) {
        // 120000 points would give chunks of 50000, 50000 and 20000.
        const auto count =
            static_cast<std::uint32_t>(std::min<std::size_t>(kChunkSize, chunks.points - first));
        chunks.bytes.push_back(laz::EncodeLayeredChunk(items, records.data() + 30 * first, count));
        chunks.counts.push_back(count);
    }
    return chunks;
}

// The real file's chunks, walked by their own layer sizes (a layered chunk delimits itself).
Chunks RealFormat6()
{
    Chunks chunks;
    chunks.items = kFormat6;
    // Found relative to this source file's path as compiled in, not to the working directory.
    const auto path = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "shared" / "data" /
                      "laz" / "laz14_fmt6_Topography.laz";
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // 375 bytes is the LAS 1.4 header. A file that can't be opened reads as empty and also ends
    // here, with zero points, which DecodeChunks reports as no data.
    if (b.size() < 375) {
        return chunks;
    }
    // The header's field at 96 locates the point data. Its first 8 bytes hold the position of the
    // chunk table, so the first chunk begins 8 bytes further on and the table marks where the
    // chunks end.
    std::size_t at = LoadLE<std::uint32_t>(&b[96]) + 8;
    const auto table = static_cast<std::size_t>(LoadLE<std::int64_t>(&b[at - 8]));
    // A chunk opens with 70 bytes: the first point raw (30), the point count (4) and nine layer
    // sizes of 4 bytes each. The walk stops once no such head fits before the table.
    while (at + 30 + 4 + 36 <= table) {
        const auto count = LoadLE<std::uint32_t>(&b[at + 30]);
        std::size_t size = 30 + 4 + 36;
        for (int layer = 0; layer < 9; ++layer) {
            // Adding the nine layer sizes to the 70 bytes gives the whole chunk, and so the start
            // of the next.
            size += LoadLE<std::uint32_t>(&b[at + 34 + 4 * layer]);
        }
        chunks.bytes.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                                  b.begin() + static_cast<std::ptrdiff_t>(at + size));
        chunks.counts.push_back(count);
        chunks.points += count;
        at += size;
    }
    return chunks;
}

void DecodeChunks(benchmark::State& state, const Chunks& chunks)
{
    if (chunks.points == 0) {
        state.SkipWithError("no data");
        return;
    }
    std::vector<std::uint8_t> out(chunks.points * chunks.recordLength);
    for (auto _ : state) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < chunks.bytes.size(); ++i) {
            laz::DecodeLayeredChunk(chunks.items, chunks.bytes[i], chunks.counts[i], out.data() + at);
            // Chunks decode one after another into a single buffer, each starting where the
            // previous one's records end.
            at += chunks.counts[i] * chunks.recordLength;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chunks.points));
}

void BM_DecodeLayeredFormat6Synthetic(benchmark::State& state)
{
    // Static because the library may call this function repeatedly while it settles the iteration
    // count. The data keep the size of the first call, which holds as long as only one Arg is
    // registered below.
    static const Chunks chunks =
        EncodeChunks(SyntheticFormat6(static_cast<std::size_t>(state.range(0))), kFormat6);
    DecodeChunks(state, chunks);
}
BENCHMARK(BM_DecodeLayeredFormat6Synthetic)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DecodeLayeredFormat6RealFile(benchmark::State& state)
{
    static const Chunks chunks = RealFormat6();
    DecodeChunks(state, chunks);
}
BENCHMARK(BM_DecodeLayeredFormat6RealFile)->Unit(benchmark::kMillisecond);

void BM_EncodeLayeredFormat6Synthetic(benchmark::State& state)
{
    const std::vector<std::uint8_t> records = SyntheticFormat6(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Building and freeing the chunk list is part of the measured time; drawing the records is
        // not.
        Chunks chunks = EncodeChunks(records, kFormat6);
        benchmark::DoNotOptimize(chunks.bytes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_EncodeLayeredFormat6Synthetic)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
