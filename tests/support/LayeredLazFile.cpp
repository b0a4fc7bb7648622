/*
 * Reads a LAS 1.4 file whole into memory and finds its parts through fixed header offsets. For a
 * compressed file the path runs from the header through the VLRs, which give the chunk size and
 * item list, to the chunk table, whose decoded entries cut the point data into chunks. For an
 * uncompressed file the point records are copied out as they stand. Ranges go through a common
 * length check, and a file that does not fit ends in std::runtime_error. The chunk spans point
 * into the byte vector of the same result, so they last no longer than that buffer.
 */
#include "support/LayeredLazFile.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "las/ByteOrder.h"
#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/IntegerCompressor.h"

namespace plenmark::test {
namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes the end as one past the last byte needed, so a file that ends exactly there passes.
void Need(const std::vector<std::uint8_t>& bytes, std::size_t end, const char* what)
{
    if (end > bytes.size()) {
        throw std::runtime_error(std::string("file too short for ") + what);
    }
}

} // namespace

LayeredLazFile ReadLayeredLazFile(const std::filesystem::path& path)
{
    using las::LoadLE;
    LayeredLazFile file;
    file.bytes = ReadAll(path);
    const std::vector<std::uint8_t>& b = file.bytes;
    Need(b, 375, "the header");
    const auto headerSize = LoadLE<std::uint16_t>(&b[94]);
    const auto pointOffset = LoadLE<std::uint32_t>(&b[96]);
    const auto vlrCount = LoadLE<std::uint32_t>(&b[100]);
    // The top two bits of the format byte mark compression: 0x86 leaves 0x80 and passes, a plain 6
    // leaves 0 and is refused.
    if ((b[104] & 0xC0) == 0) {
        throw std::runtime_error("point format without the compression bits");
    }
    file.recordLength = LoadLE<std::uint16_t>(&b[105]);
    file.pointCount = LoadLE<std::uint64_t>(&b[247]);

    // The VLRs start right behind the header, and each step skips 54 header bytes plus the
    // payload, so a VLR of another kind is passed over by its length alone.
    std::size_t at = headerSize;
    for (std::uint32_t i = 0; i < vlrCount; ++i) {
        Need(b, at + 54, "a VLR header");
        const auto recordId = LoadLE<std::uint16_t>(&b[at + 18]);
        const auto length = LoadLE<std::uint16_t>(&b[at + 20]);
        Need(b, at + 54 + length, "a VLR");
        const bool laszip = std::memcmp(&b[at + 2], "laszip encoded", 14) == 0 && recordId == 22204;
        if (laszip) {
            const std::uint8_t* v = &b[at + 54];
            file.chunkSize = LoadLE<std::uint32_t>(v + 12);
            const auto itemCount = LoadLE<std::uint16_t>(v + 32);
            for (std::uint16_t k = 0; k < itemCount; ++k) {
                // Items follow the 34 fixed bytes of the payload, 6 bytes each, so item 2 starts
                // at byte 46.
                const std::uint8_t* item = v + 34 + 6 * k;
                file.items.push_back({LoadLE<std::uint16_t>(item), LoadLE<std::uint16_t>(item + 2),
                                      LoadLE<std::uint16_t>(item + 4)});
            }
        }
        at += 54 + length;
    }
    // This catches both a file without the compression VLR and one whose VLR lists no items.
    if (file.items.empty()) {
        throw std::runtime_error("no compression VLR");
    }

    Need(b, pointOffset + 8, "the chunk-table offset");
    const auto tableOffset = static_cast<std::size_t>(LoadLE<std::int64_t>(&b[pointOffset]));
    Need(b, tableOffset + 8, "the chunk table");
    file.pointDataStart = pointOffset + 8;
    file.pointDataEnd = tableOffset;
    const auto chunkCount = LoadLE<std::uint32_t>(&b[tableOffset + 4]);
    const bool variable = file.chunkSize == 0xFFFFFFFFu;

    // The entries: each chunk's count (variable chunk size only) and byte size, each predicted from the
    // entry before.
    las::laz::CArithmeticDecoder decoder(std::span<const std::uint8_t>(b).subspan(tableOffset + 8));
    // The decoder must be started before the first entry is decoded. Counts use context 0 and
    // sizes context 1, so the two series are predicted separately.
    decoder.Init();
    las::laz::CIntegerDecompressor entries(decoder, 32, 2);
    std::int32_t lastCount = 0;
    std::int32_t lastSize = 0;
    std::size_t chunkStart = file.pointDataStart;
    std::uint64_t remaining = file.pointCount;
    for (std::uint32_t i = 0; i < chunkCount; ++i) {
        std::int32_t count = static_cast<std::int32_t>(file.chunkSize);
        if (variable) {
            count = entries.Decompress(lastCount, 0);
            lastCount = count;
        }
        const std::int32_t size = entries.Decompress(lastSize, 1);
        lastSize = size;
        // With a fixed chunk size the table stores no counts, so the last chunk takes what is
        // left: 120000 points in chunks of 50000 give 50000, 50000 and 20000.
        if (!variable && remaining < file.chunkSize) {
            count = static_cast<std::int32_t>(remaining);
        }
        Need(b, chunkStart + static_cast<std::uint32_t>(size), "a chunk");
        file.chunks.push_back(
            {std::span<const std::uint8_t>(b).subspan(chunkStart, static_cast<std::uint32_t>(size)),
             static_cast<std::uint32_t>(count)});
        chunkStart += static_cast<std::uint32_t>(size);
        remaining -= static_cast<std::uint32_t>(count);
    }
    // The counts must add up to the header's point count, and the last chunk must end exactly
    // where the table begins.
    if (remaining != 0 || chunkStart != tableOffset) {
        throw std::runtime_error("chunk table does not cover the points");
    }
    return file;
}

// Takes the 64-bit point count of the header and copies the records, so the result does not depend
// on the file buffer. The format byte is not looked at, so the caller has to pass an uncompressed
// file.
LasRecords ReadLas14Records(const std::filesystem::path& path)
{
    using las::LoadLE;
    const std::vector<std::uint8_t> b = ReadAll(path);
    Need(b, 375, "the header");
    LasRecords result;
    const auto pointOffset = LoadLE<std::uint32_t>(&b[96]);
    result.recordLength = LoadLE<std::uint16_t>(&b[105]);
    result.count = LoadLE<std::uint64_t>(&b[247]);
    const std::size_t size = result.recordLength * result.count;
    Need(b, pointOffset + size, "the point records");
    result.records.assign(b.begin() + pointOffset,
                          b.begin() + pointOffset + static_cast<std::ptrdiff_t>(size));
    return result;
}

} // namespace plenmark::test
