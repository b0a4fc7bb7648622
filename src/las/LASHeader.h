#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace plenmark::las {

// The LAS public header block up to version 1.3, field for field in file order. Read and written as
// mirror images by CLasFile; the file offset of each field is in the comment.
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

    // Header bytes beyond the standard fields of the file's version (a longer header of a later
    // version, user bytes), kept as read so that the file round-trips.
    std::vector<std::uint8_t> extraBytes;
};

} // namespace plenmark::las
