#include "las/LasCrs.h"

#include <algorithm>
#include <optional>

#include "las/ByteOrder.h"
#include "las/CLasFile.h"
#include "las/LasHeaderCodec.h"

namespace plenmark::las {

namespace {

// Non-owning view into the VLR block, so it must not outlive that block; null data with size 0
// stands for a record without readable content.
struct Payload {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The bytes after the header of the first projection VLR with the record id, if any.
std::optional<Payload> FindRecord(const CLasFile& file, std::uint16_t recordId)
{
    const std::vector<std::uint8_t>& block = file.GetVlrBlock();
    for (std::size_t i = 0; i < file.GetVlrCount(); ++i) {
        const LASVlrHeader vlr = file.GetVlr(i);
        if (vlr.opaque || vlr.userId != kProjectionUserId || vlr.recordId != recordId) {
            continue;
        }
        const std::size_t start = vlr.blockOffset + kVlrHeaderSize;
        if (start > block.size()) {
            return Payload{};
        }
        const std::size_t size = std::min<std::size_t>(vlr.recordLengthAfterHeader, block.size() - start);
        return Payload{block.data() + start, size};
    }
    return std::nullopt;
}

std::string TextUpToNul(const Payload& payload)
{
    const auto* chars = reinterpret_cast<const char*>(payload.data);
    return std::string(chars, std::find(chars, chars + payload.size, '\0'));
}

// The GeoKeys, or a CrsInfo of Kind::None saying why the directory can't be used.
CrsInfo ReadGeoKeys(const CLasFile& file, const Payload& directory)
{
    CrsInfo crs;
    const std::size_t values = directory.size / 2;
    if (values < 4) {
        crs.ignored = "the GeoKeyDirectory record is shorter than its 8-byte header";
        return crs;
    }
    auto value = [&](std::size_t i) { return LoadLE<std::uint16_t>(directory.data + 2 * i); };
    const std::size_t keyCount = value(3);
    if (keyCount == 0) {
        crs.ignored = "the GeoKeyDirectory record holds no keys";
        return crs;
    }
    // Four header values plus four per key: 3 keys need 16 values, or 32 bytes. Surplus values are
    // accepted but not copied.
    if (values < 4 + 4 * keyCount) {
        crs.ignored = "the GeoKeyDirectory record counts " + std::to_string(keyCount) +
                      " keys but holds only " + std::to_string((values - 4) / 4);
        return crs;
    }
    crs.kind = CrsInfo::Kind::GeoKeys;
    for (std::size_t i = 0; i < 4 + 4 * keyCount; ++i) {
        crs.geoKeyDirectory.push_back(value(i));
    }
    if (const auto doubles = FindRecord(file, kGeoDoubleParamsRecord)) {
        // A tail shorter than 8 bytes is dropped, so 20 bytes give two doubles.
        for (std::size_t i = 0; i + 8 <= doubles->size; i += 8) {
            crs.geoDoubleParams.push_back(LoadLE<double>(doubles->data + i));
        }
    }
    if (const auto ascii = FindRecord(file, kGeoAsciiParamsRecord)) {
        crs.geoAsciiParams = TextUpToNul(*ascii);
    }
    return crs;
}

CrsInfo ReadWkt(const Payload& record)
{
    CrsInfo crs;
    crs.wkt = TextUpToNul(record);
    if (crs.wkt.empty()) {
        crs.ignored = "the WKT record is empty";
    } else {
        crs.kind = CrsInfo::Kind::Wkt;
    }
    return crs;
}

} // namespace

CrsInfo ReadCrs(const CLasFile& file)
{
    const LASHeader* header = file.GetHeader();
    const bool wktFirst = header && (header->versionMajor > 1 || header->versionMinor >= 4);
    const std::optional<Payload> keys = FindRecord(file, kGeoKeyDirectoryRecord);
    const std::optional<Payload> wkt = FindRecord(file, kOgcWktRecord);

    CrsInfo passedOver;
    // Keeps the reason of the first candidate that fails; it reaches the caller only if no later
    // candidate has a CRS.
    auto take = [&](const CrsInfo& candidate) {
        if (!candidate.HasCrs() && passedOver.ignored.empty()) {
            passedOver.ignored = candidate.ignored;
        }
        return candidate.HasCrs();
    };
    if (wktFirst && wkt) {
        if (CrsInfo crs = ReadWkt(*wkt); take(crs)) {
            return crs;
        }
    }
    if (keys) {
        if (CrsInfo crs = ReadGeoKeys(file, *keys); take(crs)) {
            return crs;
        }
    }
    if (!wktFirst && wkt) {
        if (CrsInfo crs = ReadWkt(*wkt); take(crs)) {
            return crs;
        }
    }
    return passedOver;
}

void AssignCrs(CLasFile& file, const CrsInfo& crs)
{
    LASHeader* header = file.GetHeader();
    if (!header) {
        return;
    }
    std::vector<CLasFile::VlrRecord> records;
    auto add = [&](std::uint16_t recordId, const char* description, std::vector<std::uint8_t> payload) {
        records.push_back({kProjectionUserId, recordId, description, std::move(payload)});
    };
    if (crs.kind == CrsInfo::Kind::GeoKeys) {
        std::vector<std::uint8_t> keys(crs.geoKeyDirectory.size() * 2);
        for (std::size_t i = 0; i < crs.geoKeyDirectory.size(); ++i) {
            StoreLE<std::uint16_t>(keys.data() + 2 * i, crs.geoKeyDirectory[i]);
        }
        add(kGeoKeyDirectoryRecord, "GeoTIFF GeoKeyDirectoryTag", std::move(keys));
        if (!crs.geoDoubleParams.empty()) {
            std::vector<std::uint8_t> doubles(crs.geoDoubleParams.size() * 8);
            for (std::size_t i = 0; i < crs.geoDoubleParams.size(); ++i) {
                StoreLE<double>(doubles.data() + 8 * i, crs.geoDoubleParams[i]);
            }
            add(kGeoDoubleParamsRecord, "GeoTIFF GeoDoubleParamsTag", std::move(doubles));
        }
        if (!crs.geoAsciiParams.empty()) {
            std::vector<std::uint8_t> ascii(crs.geoAsciiParams.begin(), crs.geoAsciiParams.end());
            ascii.push_back(0);
            add(kGeoAsciiParamsRecord, "GeoTIFF GeoAsciiParamsTag", std::move(ascii));
        }
    } else if (crs.kind == CrsInfo::Kind::Wkt) {
        std::vector<std::uint8_t> text(crs.wkt.begin(), crs.wkt.end());
        text.push_back(0);
        add(kOgcWktRecord, "OGC COORDINATE SYSTEM WKT", std::move(text));
    }
    file.ReplaceVlrs(
        [](const LASVlrHeader& vlr) {
            return vlr.userId == kProjectionUserId &&
                   (vlr.recordId == kGeoKeyDirectoryRecord || vlr.recordId == kGeoDoubleParamsRecord ||
                    vlr.recordId == kGeoAsciiParamsRecord || vlr.recordId == kOgcWktRecord);
        },
        records);
    if (header->versionMajor == 1 && header->versionMinor >= 4) {
        if (crs.kind == CrsInfo::Kind::Wkt) {
            header->globalEncoding |= kWktGlobalEncodingBit;
        } else {
            header->globalEncoding &= static_cast<std::uint16_t>(~kWktGlobalEncodingBit);
        }
    }
}

} // namespace plenmark::las
