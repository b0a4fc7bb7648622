// Reading and writing a large LAS file (format 1), against plainly reading the same file's bytes into
// memory, and reading the same points from LAZ; reads on one thread and on every core (argument 0).
// Run: build/<dir>/bench/bench_las_io
//
// Counters: items_per_second is points per second; vs_plain_read is the speed as a fraction of the
// plain read's; peak_MB is the most memory the read held at once, block_MB what the point block and
// the pointer array need.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "las/CLasFile.h"
#include "las/LASPoints.h"

// Every allocation of the program is counted, so that the read's peak is measured, not assumed.
namespace {
// Bytes held at this moment. Counted adds malloc_usable_size of a block and CountedFree takes off
// the same measure, so each block cancels out exactly, even where the allocator handed out more
// than was asked for.
std::atomic<std::size_t> g_liveBytes{0};
// High-water mark of g_liveBytes. ReadPoints sets it back to the current live count before each
// read, so the mark belongs to that read and not to earlier buffers.
std::atomic<std::size_t> g_peakBytes{0};

// Adds a new block to the live bytes and the peak.
void* Counted(void* p)
{
    // The atomic += returns the new total, so live includes this block and no concurrent
    // allocation can slip in between adding and reading.
    const std::size_t live = g_liveBytes += malloc_usable_size(p);
    std::size_t peak = g_peakBytes.load();
    // On failure compare_exchange_weak loads the stored value into peak, so the empty loop ends
    // either when this total is stored or when another thread has recorded one at least as high.
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void* CountedAllocate(std::size_t size)
{
    // malloc(0) may return null, which the next check would take for exhausted memory, while
    // operator new has to return a non-null pointer. One byte avoids that.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return Counted(p);
}

void CountedFree(void* p) noexcept
{
    // Deleting null is legal and must leave the count alone. The size is asked for before the
    // free, since it can't be read from a released block.
    if (p != nullptr) {
        g_liveBytes -= malloc_usable_size(p);
        std::free(p);
    }
}
} // namespace

// These operators form a set: what the new forms count, the delete forms must discount. Sized and
// array forms go through the same two functions, so a block may be released through any matching
// delete and g_liveBytes still balances.
void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
// The large blocks (points, grids) come aligned.
void* operator new(std::size_t size, std::align_val_t align)
{
    const auto alignment = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at alignment 64 become (100 + 63) / 64 * 64 = 128.
    void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return Counted(p);
}
// Memory from aligned_alloc is released with plain free, so the aligned forms can share
// CountedFree.
void operator delete(void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }

namespace {

namespace fs = std::filesystem;
using plenmark::las::CLasFile;

// Must stay a multiple of 100000, because Generate writes whole chunks of that many records;
// otherwise the file would hold more points than its header states.
constexpr std::uint32_t kPointCount = 10'000'000;
constexpr std::uint16_t kRecordLength = 28;
constexpr std::uint32_t kHeaderSize = 227;

// Copies the value byte by byte, since header offsets such as 105 and 131 are not aligned for
// their types. Callers name T explicitly, because it fixes the field's width. The bytes land in
// the machine's own order, which matches LAS on little-endian machines.
template <typename T> void Put(std::vector<char>& bytes, std::size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A folder with the generated file, removed at exit.
class CBenchFiles {
public:
    CBenchFiles()
    {
        // The process id keeps the folders of two runs at the same time apart.
        m_dir = fs::temp_directory_path() / ("plenmark-bench-las-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        Generate();
    }
    ~CBenchFiles()
    {
        std::error_code ignored;
        // The overload with an error code reports a failed removal instead of throwing, as an
        // exception leaving a destructor would end the program.
        fs::remove_all(m_dir, ignored);
    }
    std::string Input() const { return (m_dir / "cloud.las").string(); }
    std::string Output() const { return (m_dir / "cloud_OUT.las").string(); }
    // The same points compressed, written by CLasFile on first use.
    std::string CompressedInput() const
    {
        const std::string path = (m_dir / "cloud.laz").string();
        // The library may call a benchmark function several times; the check makes only the first
        // call compress. BM_ReadLaz asks for the path before its loop, so that work is not timed.
        if (!fs::exists(path)) {
            CLasFile file;
            file.SetThreadCount(static_cast<int>(std::thread::hardware_concurrency()));
            file.SetFileName(Input());
            file.ReadHeader();
            file.ReadVLRs();
            file.ReadPoints();
            file.Write(path);
        }
        return path;
    }

private:
    void Generate()
    {
        // Fields not set below stay zero, among them the count of variable-length records and the
        // coordinate offsets.
        std::vector<char> header(kHeaderSize, 0);
        std::memcpy(header.data(), "LASF", 4);
        Put<std::uint8_t>(header, 24, 1);
        Put<std::uint8_t>(header, 25, 2);
        Put<std::uint16_t>(header, 94, kHeaderSize);
        // The point data start right behind the header, so this offset equals the header size.
        Put<std::uint32_t>(header, 96, kHeaderSize);
        Put<std::uint8_t>(header, 104, 1);
        Put<std::uint16_t>(header, 105, kRecordLength);
        Put<std::uint32_t>(header, 107, kPointCount);
        Put<std::uint32_t>(header, 111, kPointCount);
        for (int axis = 0; axis < 3; ++axis) {
            Put<double>(header, 131 + 8 * axis, 0.01);
        }
        std::ofstream out(Input(), std::ios::binary | std::ios::trunc);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));

        std::mt19937 random(20240601);
        std::vector<char> chunk(static_cast<std::size_t>(kRecordLength) * 100000);
        for (std::uint32_t written = 0; written < kPointCount; written += 100000) {
            // Fills four bytes per draw. A chunk is 28 * 100000 = 2,800,000 bytes, a multiple of
            // four, so the last copy ends exactly at its end.
            for (std::size_t i = 0; i < chunk.size(); i += 4) {
                const std::uint32_t value = random();
                std::memcpy(chunk.data() + i, &value, 4);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }

    fs::path m_dir;
};

const CBenchFiles& Files()
{
    // Built on the first call, so a run whose filter picks no benchmark here writes no file.
    static const CBenchFiles files;
    return files;
}

// The file's bytes into one buffer with one read call.
std::vector<char> PlainRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    // Opened at its end, the stream's position is the file size, which lets the buffer be
    // allocated once before the single read.
    std::vector<char> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Best of five plain reads, for the ratios.
double PlainReadSeconds()
{
    // Measured once per program, so every ratio is taken against the same baseline. Keeping the
    // minimum drops rounds slowed by a cold file cache.
    static const double best = [] {
        double seconds = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(PlainRead(Files().Input()));
            seconds = std::min(seconds, Seconds(std::chrono::steady_clock::now() - start));
        }
        return seconds;
    }();
    return best;
}

void ReportSpeed(benchmark::State& state, double bestSeconds)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPointCount);
    // Time of the plain read over the best time here: 0.1 s against 0.2 s gives 0.5, half the
    // plain read's speed.
    state.counters["vs_plain_read"] = PlainReadSeconds() / bestSeconds;
}

void BM_PlainRead(benchmark::State& state)
{
    const std::string path = Files().Input();
    for (auto _ : state) {
        std::vector<char> bytes = PlainRead(path);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPointCount);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            (kHeaderSize + 28LL * kPointCount));
}

int Threads(const benchmark::State& state)
{
    return state.range(0) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                               : static_cast<int>(state.range(0));
}

void ReadPoints(benchmark::State& state, const std::string& path)
{
    // The result is dropped on purpose: the call settles the baseline before the measured reads
    // begin, and its buffers are gone before the memory count starts.
    PlainReadSeconds();
    double best = 1e9;
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = g_liveBytes.load();
        // Starting the peak at the live count lets the subtraction below yield only what this read
        // added.
        g_peakBytes = before;
        const auto start = std::chrono::steady_clock::now();
        // Lives for one iteration, so the next one starts without its points. Its destruction
        // comes after best is taken but within the library's timing: items_per_second includes it,
        // vs_plain_read does not.
        CLasFile file;
        file.SetThreadCount(Threads(state));
        file.SetFileName(path);
        file.ReadHeader();
        file.ReadVLRs();
        file.ReadPoints();
        benchmark::DoNotOptimize(file.GetPointList().data());
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
        peak = g_peakBytes.load() - before;
    }
    ReportSpeed(state, best);
    // Computed from type sizes, not measured: one point object and one pointer per point, as a
    // yardstick for peak_MB.
    const double block =
        static_cast<double>(kPointCount) * (sizeof(plenmark::las::LASPoint1) + sizeof(void*));
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["block_MB"] = block / 1e6;
    state.counters["threads"] = Threads(state);
}

void BM_ReadLas(benchmark::State& state) { ReadPoints(state, Files().Input()); }

void BM_ReadLaz(benchmark::State& state) { ReadPoints(state, Files().CompressedInput()); }

void BM_WriteLas(benchmark::State& state)
{
    // Loaded once outside the loop, so only Write is timed; each iteration writes to the same
    // output path.
    CLasFile file;
    file.SetFileName(Files().Input());
    file.ReadHeader();
    file.ReadVLRs();
    file.ReadPoints();
    PlainReadSeconds();
    const std::string output = Files().Output();
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        file.Write(output);
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    }
    ReportSpeed(state, best);
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Wall-clock time is used because the work may run on other threads, whose CPU time the main
// thread's clock would miss.
BENCHMARK(BM_ReadLas)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ReadLaz)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_WriteLas)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
