#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plenmark::las::laz::test {

// A LAS or LAZ file's bytes and the header and VLR facts the LAZ tests need, parsed here at the offsets
// of the format, independently of the LAS reader.
struct RawLasFile {
    std::vector<std::uint8_t> bytes;
    std::uint32_t offsetToPoints = 0;
    int format = 0; // without the compression bit
    bool compressed = false;
    std::size_t recordLength = 0;
    std::uint64_t pointCount = 0;
    std::optional<std::size_t> lazVlrPayload; // offset of the laszip VLR's payload
    std::size_t lazVlrSize = 0;

    std::span<const std::uint8_t> PointData() const { return std::span(bytes).subspan(offsetToPoints); }
    std::span<const std::uint8_t> LazPayload() const
    {
        return std::span(bytes).subspan(*lazVlrPayload, lazVlrSize);
    }
};

RawLasFile ReadRawLasFile(const std::filesystem::path& path);

// The LAZ files of the test data folders written point-wise by other software, each with its
// uncompressed twin ("" when it has none).
struct LazTwin {
    const char* laz;
    const char* twin;
};

std::filesystem::path LasDataDir();
std::filesystem::path LazDataDir();
std::vector<LazTwin> PointwiseLazFiles();

} // namespace plenmark::las::laz::test
