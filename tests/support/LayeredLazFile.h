#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "las/laz/LazChunk.h"

namespace plenmark::test {

// A LAS 1.4 file with layered compressed points, parsed just far enough for the chunk coder's tests:
// the items of the compression VLR and each chunk's bytes and record count from the chunk table.
struct LayeredLazFile {
    std::vector<std::uint8_t> bytes;
    std::vector<las::laz::LazItem> items;
    std::uint32_t chunkSize = 0;
    std::uint16_t recordLength = 0;
    std::uint64_t pointCount = 0;
    std::size_t pointDataStart = 0; // first byte after the chunk-table offset
    std::size_t pointDataEnd = 0;   // start of the chunk table
    struct Chunk {
        std::span<const std::uint8_t> bytes;
        std::uint32_t count = 0;
    };
    std::vector<Chunk> chunks;
};

// Throws std::runtime_error when the file is not what the tests expect.
LayeredLazFile ReadLayeredLazFile(const std::filesystem::path& path);

// The point records of an uncompressed LAS 1.4 file.
struct LasRecords {
    std::vector<std::uint8_t> records;
    std::uint16_t recordLength = 0;
    std::uint64_t count = 0;
};
LasRecords ReadLas14Records(const std::filesystem::path& path);

} // namespace plenmark::test
