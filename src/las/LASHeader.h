#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace plenmark::las {

// The LAS public header block up to version 1.4, field for field in file order. Read and written as
// mirror images by CLasFile; the file offset of each field is in the comment. The fields from offset 235
// on are read and written only for a version 1.4 header of at least 375 bytes (HasLas14Fields).
struct LASHeader {
    std::array<char, 4> fileSignature{};                   // 0: "LASF"; 'V' in byte 0 marks an opaque VLR
    std::uint16_t fileSourceId = 0;                        // 4
    std::uint16_t globalEncoding = 0;                      // 6
    std::uint32_t projectIdGuidData1 = 0;                  // 8
    std::uint16_t projectIdGuidData2 = 0;                  // 12
    std::uint16_t projectIdGuidData3 = 0;                  // 14
    std::array<std::uint8_t, 8> projectIdGuidData4{};      // 16
    std::uint8_t versionMajor = 0;                         // 24
    std::uint8_t versionMinor = 0;                         // 25
    std::array<char, 32> systemIdentifier{};               // 26
    std::array<char, 32> generatingSoftware{};             // 58
    std::uint16_t fileCreationDayOfYear = 0;               // 90
    std::uint16_t fileCreationYear = 0;                    // 92
    std::uint16_t headerSize = 0;                          // 94
    std::uint32_t offsetToPointData = 0;                   // 96
    std::uint32_t numberOfVariableLengthRecords = 0;       // 100
    std::uint8_t pointDataFormatId = 0;                    // 104
    std::uint16_t pointDataRecordLength = 0;               // 105
    std::uint32_t numberOfPointRecords = 0;                // 107
    std::array<std::uint32_t, 5> numberOfPointsByReturn{}; // 111
    double xScaleFactor = 0.0;                             // 131
    double yScaleFactor = 0.0;                             // 139
    double zScaleFactor = 0.0;                             // 147
    double xOffset = 0.0;                                  // 155
    double yOffset = 0.0;                                  // 163
    double zOffset = 0.0;                                  // 171
    double maxX = 0.0;                                     // 179
    double minX = 0.0;                                     // 187
    double maxY = 0.0;                                     // 195
    double minY = 0.0;                                     // 203
    double maxZ = 0.0;                                     // 211
    double minZ = 0.0;                                     // 219
    std::uint64_t startOfWaveformDataPacketRecord = 0;     // 227 (1.3)

    // From version 1.4 on.
    std::uint64_t startOfFirstEvlr = 0;                       // 235 (1.4)
    std::uint32_t numberOfEvlrs = 0;                          // 243 (1.4)
    std::uint64_t numberOfPointRecords64 = 0;                 // 247 (1.4)
    std::array<std::uint64_t, 15> numberOfPointsByReturn64{}; // 255 (1.4)

    // Header bytes beyond the standard fields of the file's version (a longer header of a later
    // version, user bytes), kept as read so that the file round-trips.
    std::vector<std::uint8_t> extraBytes;
};

// Size of the 1.4 header with its 64-bit counts, and the first point format that exists only from 1.4 on.
inline constexpr std::uint16_t kLas14HeaderSize = 375;
inline constexpr int kFirstLas14PointFormat = 6;

// True when the header is a version 1.4 one long enough to hold the 1.4 fields.
constexpr bool HasLas14Fields(const LASHeader& header)
{
    return header.versionMajor == 1 && header.versionMinor == 4 && header.headerSize >= kLas14HeaderSize;
}

// The number of point records the file holds. The legacy 32-bit field counts only up to 4 billion and
// must be 0 for the formats of 1.4, so a 1.4 header gives its 64-bit count, or the legacy one when the
// 64-bit count is 0 and the format is one of the legacy formats. Use this instead of
// numberOfPointRecords wherever points are counted.
constexpr std::uint64_t PointCount(const LASHeader& header)
{
    if (!HasLas14Fields(header)) {
        return header.numberOfPointRecords;
    }
    if (header.numberOfPointRecords64 != 0 || header.pointDataFormatId >= kFirstLas14PointFormat) {
        return header.numberOfPointRecords64;
    }
    return header.numberOfPointRecords;
}

// Sets the count of point records as PointCount reads it back: a 1.4 header gets the 64-bit count, and
// the legacy field the same count for a legacy format that it fits, 0 otherwise; an older header gets
// the legacy field only, whose 32 bits the caller must make sure are enough.
constexpr void SetPointCount(LASHeader& header, std::uint64_t count)
{
    if (!HasLas14Fields(header)) {
        header.numberOfPointRecords = static_cast<std::uint32_t>(count);
        return;
    }
    header.numberOfPointRecords64 = count;
    const bool legacyFits = header.pointDataFormatId < kFirstLas14PointFormat && count <= 0xFFFFFFFFu;
    header.numberOfPointRecords = legacyFits ? static_cast<std::uint32_t>(count) : 0;
}

} // namespace plenmark::las
