// Feeds arbitrary bytes as a laszip VLR payload and the point data after it to the LAZ decoder. The
// first bytes choose the point format, the record length, the point count (at most kLazMaxPoints), the
// thread count and the payload's length (fuzz/FuzzInputs.h). Anything may be refused, nothing may crash
// or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "FuzzInputs.h"
#include "las/CLasException.h"
#include "las/laz/LazCodec.h"
#include "las/laz/LazVlr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace plenmark::fuzz;
    const std::optional<LazDecoderInput> input = ParseLazDecoderInput({data, size});
    if (!input) {
        return 0;
    }
    try {
        using namespace plenmark::las::laz;
        const LazVlr vlr = LazVlr::Parse(input->payload, input->format, input->recordLength);
        CheckPointCount(vlr, input->pointData, kLazPointDataOffset, input->pointCount, input->recordLength);
        std::vector<std::uint8_t> out(input->pointCount * input->recordLength);
        DecompressPoints(vlr, input->pointData, kLazPointDataOffset, input->pointCount, input->recordLength,
                         out.data(), input->threads);
    } catch (const plenmark::las::CLasException&) {
    }
    return 0;
}
