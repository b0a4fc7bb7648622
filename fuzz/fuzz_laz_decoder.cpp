// Feeds arbitrary bytes as a laszip VLR payload and the point data after it to the LAZ decoder. The
// first bytes choose the point format, the record length, the point count (at most kMaxPoints) and the
// thread count; the next two the payload's length. Anything may be refused, nothing may crash or read
// outside the bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "las/CLasException.h"
#include "las/laz/LazCodec.h"
#include "las/laz/LazVlr.h"

namespace {

constexpr std::uint64_t kMaxPoints = 5000;
constexpr std::uint64_t kPointDataOffset = 375;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) {
        return 0;
    }
    const int format = data[0] % 11;
    const std::size_t recordLength = 20 + data[1] % 60;
    const std::uint64_t pointCount = (static_cast<std::uint64_t>(data[2]) << 8 | data[3]) % (kMaxPoints + 1);
    const int threads = 1 + data[4] % 4;
    const std::size_t payloadSize = (static_cast<std::size_t>(data[5]) << 8 | data[6]) % 200;
    const std::span<const std::uint8_t> rest(data + 7, size - 7);
    if (rest.size() < payloadSize) {
        return 0;
    }
    try {
        using namespace plenmark::las::laz;
        const LazVlr vlr = LazVlr::Parse(rest.first(payloadSize), format, recordLength);
        const std::span<const std::uint8_t> pointData = rest.subspan(payloadSize);
        CheckPointCount(vlr, pointData, kPointDataOffset, pointCount, recordLength);
        std::vector<std::uint8_t> out(pointCount * recordLength);
        DecompressPoints(vlr, pointData, kPointDataOffset, pointCount, recordLength, out.data(), threads);
    } catch (const plenmark::las::CLasException&) {
    }
    return 0;
}
