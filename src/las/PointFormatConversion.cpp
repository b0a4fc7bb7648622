#include "las/PointFormatConversion.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "las/ByteOrder.h"
#include "las/CLasException.h"
#include "las/LASPoints.h"
#include "las/LasCrs.h"
#include "las/LasHeaderCodec.h"

namespace plenmark::las {

namespace {

constexpr int kLegacyMaxReturn = 7;
constexpr int kLegacyMaxClass = 31;
constexpr std::uint8_t kOverlapClass = 12;
constexpr std::uint8_t kUnclassified = 1;
constexpr int kLas14Minor = 4;
// Global encoding bits: 0 GPS time type (from 1.2), 1 to 3 waveform data internal / external and
// synthetic return numbers (from 1.3), 4 WKT CRS (1.4).
constexpr std::uint16_t kWaveformInternalBit = 0x0002;
constexpr std::uint16_t kEncodingBitsOfVersion[] = {0x0000, 0x0000, 0x0001, 0x000F, 0x001F};

bool IsLegacy(int format) { return format < kFirstLas14PointFormat; }

// The fields of a record's first bytes, whichever layout they came from.
struct CoreFields {
    int returnNumber = 0;
    int numberOfReturns = 0;
    bool scanDirection = false;
    bool edgeOfFlightLine = false;
    int classCode = 0;
    bool synthetic = false;
    bool keyPoint = false;
    bool withheld = false;
    bool overlap = false;
    int channel = 0;
    std::int16_t scanAngle = 0; // legacy: the rank in degrees; 1.4: steps of 0.006 degrees
    std::uint8_t userData = 0;
    std::uint16_t pointSourceId = 0;
};

CoreFields ReadCore(const std::uint8_t* in, bool legacy)
{
    const PointFieldOffsets& at = legacy ? kLegacyFieldOffsets : kExtendedFieldOffsets;
    CoreFields f;
    const std::uint8_t returns = in[at.returns];
    const std::uint8_t scan = in[at.scanDirection];
    f.scanDirection = (scan & 0x40) != 0;
    f.edgeOfFlightLine = (scan & 0x80) != 0;
    if (legacy) {
        f.returnNumber = returns & 0x07;
        f.numberOfReturns = (returns >> 3) & 0x07;
        const std::uint8_t classification = in[at.classification];
        f.classCode = classification & 0x1F;
        f.synthetic = (classification & 0x20) != 0;
        f.keyPoint = (classification & 0x40) != 0;
        f.withheld = (classification & 0x80) != 0;
        f.scanAngle = LoadLE<std::int8_t>(in + at.scanAngle);
    } else {
        f.returnNumber = returns & 0x0F;
        f.numberOfReturns = returns >> 4;
        const std::uint8_t flags = in[at.flags];
        f.synthetic = (flags & 0x01) != 0;
        f.keyPoint = (flags & 0x02) != 0;
        f.withheld = (flags & 0x04) != 0;
        f.overlap = (flags & 0x08) != 0;
        f.channel = (flags >> 4) & 0x03;
        f.classCode = in[at.classification];
        f.scanAngle = LoadLE<std::int16_t>(in + at.scanAngle);
    }
    f.userData = in[at.userData];
    f.pointSourceId = LoadLE<std::uint16_t>(in + at.pointSourceId);
    return f;
}

// The fields in the other layout's terms: class 12 and the overlap flag, the scan angle's unit, the
// 3-bit returns and the channel.
CoreFields Translate(CoreFields f, bool fromLegacy, bool toLegacy, ConversionLosses& losses)
{
    if (fromLegacy == toLegacy) {
        return f;
    }
    if (fromLegacy) {
        if (f.classCode == kOverlapClass) {
            f.classCode = kUnclassified;
            f.overlap = true;
        }
        f.scanAngle = ScanAngleOfRank(static_cast<std::int8_t>(f.scanAngle));
        return f;
    }
    if (f.classCode > kLegacyMaxClass) {
        throw CLasException(kConvertFormatError, "a point of class " +
                                                     Digits(static_cast<unsigned>(f.classCode)) +
                                                     ": point formats 0 to 5 hold classes 0 to 31");
    }
    if (f.overlap) {
        if (f.classCode == kUnclassified) {
            f.classCode = kOverlapClass;
        } else {
            ++losses.overlapDropped;
        }
        f.overlap = false;
    }
    if (f.returnNumber > kLegacyMaxReturn || f.numberOfReturns > kLegacyMaxReturn) {
        ++losses.returnsClamped;
        f.returnNumber = std::min(f.returnNumber, kLegacyMaxReturn);
        f.numberOfReturns = std::min(f.numberOfReturns, kLegacyMaxReturn);
    }
    if (f.channel != 0) {
        ++losses.channelsDropped;
        f.channel = 0;
    }
    f.scanAngle = ScanAngleRankOf(f.scanAngle);
    return f;
}

void WriteCore(const CoreFields& f, std::uint8_t* out, bool legacy)
{
    const PointFieldOffsets& at = legacy ? kLegacyFieldOffsets : kExtendedFieldOffsets;
    const auto bit = [](bool value, int shift) {
        return static_cast<std::uint8_t>(value ? 1u << shift : 0u);
    };
    if (legacy) {
        out[at.returns] = static_cast<std::uint8_t>(f.returnNumber | f.numberOfReturns << 3 |
                                                    bit(f.scanDirection, 6) | bit(f.edgeOfFlightLine, 7));
        out[at.classification] = static_cast<std::uint8_t>(f.classCode | bit(f.synthetic, 5) |
                                                           bit(f.keyPoint, 6) | bit(f.withheld, 7));
        StoreLE<std::int8_t>(out + at.scanAngle, static_cast<std::int8_t>(f.scanAngle));
    } else {
        out[at.returns] = static_cast<std::uint8_t>(f.returnNumber | f.numberOfReturns << 4);
        out[at.flags] = static_cast<std::uint8_t>(bit(f.synthetic, 0) | bit(f.keyPoint, 1) |
                                                  bit(f.withheld, 2) | bit(f.overlap, 3) | f.channel << 4 |
                                                  bit(f.scanDirection, 6) | bit(f.edgeOfFlightLine, 7));
        out[at.classification] = static_cast<std::uint8_t>(f.classCode);
        StoreLE<std::int16_t>(out + at.scanAngle, f.scanAngle);
    }
    out[at.userData] = f.userData;
    StoreLE<std::uint16_t>(out + at.pointSourceId, f.pointSourceId);
}

// Copies an optional field group where both layouts have it.
void CopyGroup(const std::uint8_t* in, int inOffset, std::uint8_t* out, int outOffset, std::size_t size)
{
    if (inOffset >= 0 && outOffset >= 0) {
        std::memcpy(out + outOffset, in + inOffset, size);
    }
}

constexpr std::size_t kGpsTimeBytes = 8;
constexpr std::size_t kColourBytes = 6;
constexpr std::size_t kNirBytes = 2;
constexpr std::size_t kWavePacketBytes = 29;
// X, Y, Z and intensity lie at the same place in every format.
constexpr std::size_t kCommonPrefixBytes = 14;

// "1 point", "3 points".
std::string Count(std::uint64_t n, const char* singular, const char* plural)
{
    return Digits(n) + " " + (n == 1 ? singular : plural);
}

std::string FormatText(int format) { return "point format " + Digits(static_cast<unsigned>(format)); }

std::string VersionText(int minor) { return "LAS 1." + Digits(static_cast<unsigned>(minor)); }

} // namespace

std::vector<std::string> ConversionLosses::Describe() const
{
    std::vector<std::string> lines;
    if (returnsClamped != 0) {
        lines.push_back(Count(returnsClamped, "point", "points") +
                        " with a return number or number of returns above 7, which point formats 0 "
                        "to 5 can't hold: stored as 7");
    }
    if (overlapDropped != 0) {
        lines.push_back(Count(overlapDropped, "point loses its", "points lose their") +
                        " overlap flag: point formats 0 to 5 mark overlap only as class "
                        "12, which would replace their class");
    }
    if (channelsDropped != 0) {
        lines.push_back(Count(channelsDropped, "point loses its", "points lose their") +
                        " scanner channel, which point formats 0 to 5 don't have");
    }
    return lines;
}

int FirstVersionOfFormat(int format)
{
    if (format < 0 || format > kMaxPointFormat) {
        return -1;
    }
    if (format <= 1) {
        return 0;
    }
    if (format <= 3) {
        return 2;
    }
    return format <= 5 ? 3 : kLas14Minor;
}

void CheckRecordConversion(int from, int to)
{
    for (const int format : {from, to}) {
        if (FirstVersionOfFormat(format) < 0) {
            throw CLasException(kConvertFormatError, FormatText(format) + ", formats 0 to " +
                                                         Digits(kMaxPointFormat) + " expected");
        }
    }
    if (kPointLayouts[from].wavePacketOffset >= 0 && kPointLayouts[to].wavePacketOffset < 0) {
        throw CLasException(kConvertFormatError,
                            FormatText(from) + " carries wave packets, which " + FormatText(to) +
                                " can't hold: the points would lose their waveforms (formats 4, 5, 9 and 10 "
                                "hold them)");
    }
}

void ConvertRecord(const std::uint8_t* in, int from, std::uint8_t* out, int to, std::size_t extraBytes,
                   ConversionLosses& losses)
{
    const LASPointLayout& a = kPointLayouts[from];
    const LASPointLayout& b = kPointLayouts[to];
    const bool fromLegacy = IsLegacy(from);
    const bool toLegacy = IsLegacy(to);
    // Translated before anything is written, so that a refused record leaves out as it was.
    const CoreFields fields = Translate(ReadCore(in, fromLegacy), fromLegacy, toLegacy, losses);
    std::memset(out, 0, static_cast<std::size_t>(b.recordLength));
    std::memcpy(out, in, kCommonPrefixBytes);
    WriteCore(fields, out, toLegacy);
    CopyGroup(in, a.gpsTimeOffset, out, b.gpsTimeOffset, kGpsTimeBytes);
    CopyGroup(in, a.colourOffset, out, b.colourOffset, kColourBytes);
    CopyGroup(in, a.nirOffset, out, b.nirOffset, kNirBytes);
    CopyGroup(in, a.wavePacketOffset, out, b.wavePacketOffset, kWavePacketBytes);
    std::memcpy(out + b.recordLength, in + a.recordLength, extraBytes);
}

HeaderConversion ConvertHeader(const LASHeader& header, int versionMinor, int format)
{
    if (versionMinor < 0 || versionMinor > kLas14Minor) {
        throw CLasException(kConvertFormatError, VersionText(versionMinor) + ", LAS 1.0 to 1.4 expected");
    }
    const int from = header.pointDataFormatId;
    CheckRecordConversion(from, format);
    if (FirstVersionOfFormat(format) > versionMinor) {
        throw CLasException(kConvertFormatError,
                            FormatText(format) + " can't be written as " + VersionText(versionMinor) +
                                ": it needs LAS 1." +
                                Digits(static_cast<unsigned>(FirstVersionOfFormat(format))) + " or later");
    }
    const int fromLength = FormatRecordLength(from);
    if (header.pointDataRecordLength < fromLength) {
        throw CLasException(kConvertFormatError, "records of " + Digits(header.pointDataRecordLength) +
                                                     " bytes, " + FormatText(from) + " needs at least " +
                                                     Digits(static_cast<unsigned>(fromLength)));
    }
    const std::size_t extraBytes = header.pointDataRecordLength - static_cast<std::size_t>(fromLength);
    const std::uint64_t count = PointCount(header);
    if (versionMinor < kLas14Minor && count > std::numeric_limits<std::uint32_t>::max()) {
        throw CLasException(kConvertFormatError, Digits(count) + " points, more than " +
                                                     VersionText(versionMinor) +
                                                     " can count (4294967295); LAS 1.4 counts them");
    }
    const bool versionChanges = header.versionMajor != 1 || header.versionMinor != versionMinor;
    const bool waveformInside =
        (header.globalEncoding & kWaveformInternalBit) != 0 && kPointLayouts[from].wavePacketOffset >= 0;
    if (versionChanges && waveformInside) {
        throw CLasException(kConvertFormatError,
                            "the waveform data lie inside the file, where another version would lay them "
                            "out anew; keep LAS 1." +
                                Digits(header.versionMinor));
    }
    const std::size_t recordLength = FormatRecordLength(format) + extraBytes;
    if (recordLength > std::numeric_limits<std::uint16_t>::max()) {
        throw CLasException(kConvertFormatError,
                            "records of " + Digits(recordLength) + " bytes, more than a LAS header can give");
    }

    HeaderConversion result;
    LASHeader& out = result.header;
    out = header;
    std::vector<std::string>& notes = result.notes;
    out.versionMajor = 1;
    out.versionMinor = static_cast<std::uint8_t>(versionMinor);
    const std::size_t standardSize = versionMinor == kLas14Minor ? kLas14HeaderFields
                                     : versionMinor == 3         ? kLongHeaderFields
                                                                 : kShortHeaderFields;
    if (versionChanges) {
        if (!header.extraBytes.empty()) {
            notes.push_back(Count(header.extraBytes.size(), "header byte after the standard fields is",
                                  "header bytes after the standard fields are") +
                            " dropped with the version");
        }
        out.extraBytes.clear();
    }
    const std::size_t headerSize = standardSize + out.extraBytes.size();
    const std::uint64_t gap =
        header.offsetToPointData - std::min<std::uint64_t>(header.offsetToPointData, header.headerSize);
    if (headerSize + gap > std::numeric_limits<std::uint32_t>::max()) {
        throw CLasException(kConvertFormatError, "a header of " + Digits(headerSize) + " bytes and " +
                                                     Digits(gap) +
                                                     " bytes of VLRs end beyond 32-bit offsets");
    }
    out.headerSize = static_cast<std::uint16_t>(headerSize);
    out.offsetToPointData = static_cast<std::uint32_t>(headerSize + gap);
    out.pointDataFormatId = static_cast<std::uint8_t>(format);
    out.pointDataRecordLength = static_cast<std::uint16_t>(recordLength);

    // The counts by return as the source gives them, 15 of them from a 1.4 header.
    std::array<std::uint64_t, 15> byReturn{};
    if (HasLas14Fields(header)) {
        byReturn = header.numberOfPointsByReturn64;
    } else {
        std::copy(header.numberOfPointsByReturn.begin(), header.numberOfPointsByReturn.end(),
                  byReturn.begin());
    }
    out.numberOfPointRecords64 = 0;
    out.numberOfPointsByReturn64 = {};
    out.startOfFirstEvlr = 0;
    out.numberOfEvlrs = 0;
    if (versionMinor == kLas14Minor) {
        out.numberOfPointsByReturn64 = byReturn;
        if (HasLas14Fields(header)) {
            out.startOfFirstEvlr = header.startOfFirstEvlr;
            out.numberOfEvlrs = header.numberOfEvlrs;
        }
    } else if (HasLas14Fields(header) && header.numberOfEvlrs != 0) {
        notes.push_back(Count(header.numberOfEvlrs, "EVLR is", "EVLRs are") +
                        " dropped: " + VersionText(versionMinor) + " has none (LAS 1.4 keeps them)");
    }
    SetPointCount(out, count);
    for (std::size_t i = 0; i < out.numberOfPointsByReturn.size(); ++i) {
        const bool fits = IsLegacy(format) && byReturn[i] <= std::numeric_limits<std::uint32_t>::max();
        out.numberOfPointsByReturn[i] = fits ? static_cast<std::uint32_t>(byReturn[i]) : 0;
    }

    const std::uint16_t encoding = header.globalEncoding & kEncodingBitsOfVersion[versionMinor];
    if ((header.globalEncoding & kWktGlobalEncodingBit) != 0 && (encoding & kWktGlobalEncodingBit) == 0) {
        notes.push_back("the CRS is given as WKT, which " + VersionText(versionMinor) +
                        " readers don't look for (they read GeoTIFF keys)");
    }
    out.globalEncoding = encoding;
    if (kPointLayouts[format].wavePacketOffset < 0 || versionMinor < 3) {
        out.startOfWaveformDataPacketRecord = 0;
    }

    const LASPointLayout& a = kPointLayouts[from];
    const LASPointLayout& b = kPointLayouts[format];
    const std::string dropped = " are dropped: " + FormatText(format) + " has none";
    if (a.gpsTimeOffset >= 0 && b.gpsTimeOffset < 0) {
        notes.push_back("the GPS times" + dropped);
    }
    if (a.colourOffset >= 0 && b.colourOffset < 0) {
        notes.push_back("the colours (red, green, blue)" + dropped);
    }
    if (a.nirOffset >= 0 && b.nirOffset < 0) {
        notes.push_back("the near-infrared values" + dropped);
    }
    return result;
}

} // namespace plenmark::las
