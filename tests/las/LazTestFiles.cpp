/*
 * Gives the LAZ tests their sample files: paths built from the compile-time data folder, a table
 * pairing compressed files with uncompressed twins, and a small parser that loads a whole file
 * into memory. The parser takes its facts from the fixed header first, then walks the variable
 * length records behind it to find the one holding the compressor's settings.
 */
#include "LazTestFiles.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "las/ByteOrder.h"

namespace plenmark::las::laz::test {

std::filesystem::path LasDataDir() { return PLENMARK_DATA_DIR; }

std::filesystem::path LazDataDir() { return std::filesystem::path(PLENMARK_DATA_DIR) / ".." / "laz"; }

std::vector<LazTwin> PointwiseLazFiles()
{
    return {
        {"las/laz12_fmt3_simple.laz", "las/las12_fmt3_simple.las"},
        {"las/laz12_fmt3_autzen_trim.laz", "las/las12_fmt3_autzen_trim.las"},
        {"las/laz13_fmt5_pdrf5-1.3.laz", "las/las13_fmt5_pdrf5-1.3_rl67.las"},
        {"las/laz12_fmt3_AHN3.laz", "laz/las12_fmt3_AHN3.las"},
        {"las/laz12_fmt1_bcts_1.laz", "laz/las12_fmt1_bcts_1.las"},
        {"las/laz12_fmt1_bcts_3.laz", ""},
        {"laz/laz12_fmt0_point10.laz", "las/las12_fmt0_point10.las"},
        {"laz/laz12_fmt2_point-color.laz", "las/las12_fmt2_point-color.las"},
        {"laz/laz12_fmt1_Topography.laz", "las/las12_fmt1_Topography.las"},
    };
}

RawLasFile ReadRawLasFile(const std::filesystem::path& relative)
{
    // Table entries start with "las/" or "laz/", so they resolve from the parent of the LAS
    // folder.
    const std::filesystem::path path = LasDataDir() / ".." / relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    RawLasFile file;
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::uint8_t* b = file.bytes.data();
    if (file.bytes.size() < 227) {
        throw std::runtime_error("short header in " + path.string());
    }
    const std::uint16_t headerSize = LoadLE<std::uint16_t>(b + 94);
    file.offsetToPoints = LoadLE<std::uint32_t>(b + 96);
    const std::uint32_t vlrCount = LoadLE<std::uint32_t>(b + 100);
    file.compressed = (b[104] & 0x80) != 0;
    // The mask drops the two top bits: a stored 0x83 gives format 3, compressed.
    file.format = b[104] & 0x3F;
    file.recordLength = LoadLE<std::uint16_t>(b + 105);
    file.pointCount = LoadLE<std::uint32_t>(b + 107);
    // A 1.4 file may leave the 32-bit count at 0 and hold the real one in the 64-bit field.
    if (b[25] >= 4 && headerSize >= 375 && file.pointCount == 0) {
        file.pointCount = LoadLE<std::uint64_t>(b + 247);
    }
    std::size_t at = headerSize;
    for (std::uint32_t i = 0; i < vlrCount && at + 54 <= file.bytes.size(); ++i) {
        const std::string userId(reinterpret_cast<const char*>(b + at + 2), 14);
        const std::uint16_t recordId = LoadLE<std::uint16_t>(b + at + 18);
        const std::uint16_t length = LoadLE<std::uint16_t>(b + at + 20);
        // The name is exactly 14 characters long, so only 14 bytes of the 16-byte field are
        // compared.
        if (userId == "laszip encoded" && recordId == 22204) {
            file.lazVlrPayload = at + 54;
            file.lazVlrSize = length;
        }
        // Each record is a 54-byte header plus its payload: with a 227-byte header and a 46-byte
        // payload, the next one starts at 327.
        at += 54 + length;
    }
    return file;
}

} // namespace plenmark::las::laz::test
