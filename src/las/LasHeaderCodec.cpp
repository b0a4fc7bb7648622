#include "las/LasHeaderCodec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>

#include "las/ByteOrder.h"

namespace plenmark::las {

namespace {

template <typename T> struct IsStdArray : std::false_type {
};
template <typename T, std::size_t N> struct IsStdArray<std::array<T, N>> : std::true_type {
};

// Calls field(member) for every header field from file offset 0 to min Z (227 bytes), in file order:
// reading and writing use the same list, so that they stay mirror images.
template <typename Header, typename Field> void ForEachShortHeaderField(Header& h, Field&& field)
{
    field(h.fileSignature);
    field(h.fileSourceId);
    field(h.globalEncoding);
    field(h.projectIdGuidData1);
    field(h.projectIdGuidData2);
    field(h.projectIdGuidData3);
    field(h.projectIdGuidData4);
    field(h.versionMajor);
    field(h.versionMinor);
    field(h.systemIdentifier);
    field(h.generatingSoftware);
    field(h.fileCreationDayOfYear);
    field(h.fileCreationYear);
    field(h.headerSize);
    field(h.offsetToPointData);
    field(h.numberOfVariableLengthRecords);
    field(h.pointDataFormatId);
    field(h.pointDataRecordLength);
    field(h.numberOfPointRecords);
    field(h.numberOfPointsByReturn);
    field(h.xScaleFactor);
    field(h.yScaleFactor);
    field(h.zScaleFactor);
    field(h.xOffset);
    field(h.yOffset);
    field(h.zOffset);
    field(h.maxX);
    field(h.minX);
    field(h.maxY);
    field(h.minY);
    field(h.maxZ);
    field(h.minZ);
}

// Calls field(member) for the header fields that follow the start of waveform data in a 1.4 header,
// from file offset 235 to 375, in file order.
template <typename Header, typename Field> void ForEachLas14HeaderField(Header& h, Field&& field)
{
    field(h.startOfFirstEvlr);
    field(h.numberOfEvlrs);
    field(h.numberOfPointRecords64);
    field(h.numberOfPointsByReturn64);
}

// Field reader over a byte buffer that holds at least the fields' bytes.
struct FieldLoader {
    const std::uint8_t* at;
    template <typename T> void operator()(T& value)
    {
        if constexpr (IsStdArray<T>::value) {
            for (auto& element : value) {
                (*this)(element);
            }
        } else {
            value = LoadLE<T>(at);
            at += sizeof(T);
        }
    }
};

struct FieldStorer {
    std::uint8_t* at;
    template <typename T> void operator()(const T& value)
    {
        if constexpr (IsStdArray<T>::value) {
            for (const auto& element : value) {
                (*this)(element);
            }
        } else {
            StoreLE<T>(at, value);
            at += sizeof(T);
        }
    }
};

std::string FieldText(const std::uint8_t* at, std::size_t length)
{
    const auto* chars = reinterpret_cast<const char*>(at);
    return std::string(chars, std::find(chars, chars + length, '\0'));
}

void StoreText(std::uint8_t* at, std::size_t length, const std::string& text)
{
    std::memcpy(at, text.data(), std::min(length, text.size()));
}

// A VLR's and an EVLR's header differ only in the width of their length field (16 and 64 bits) and so in
// where their description starts.
constexpr std::size_t kUserIdOffset = 2;
constexpr std::size_t kUserIdLength = 16;
constexpr std::size_t kRecordIdOffset = 18;
constexpr std::size_t kDescriptionLength = 32;
constexpr std::size_t kVlrDescriptionOffset = 22;
constexpr std::size_t kEvlrDescriptionOffset = 28;
static_assert(kVlrLengthOffset == kEvlrLengthOffset);

template <typename RecordHeader>
RecordHeader DecodeRecordHeader(const std::uint8_t* bytes, std::size_t descriptionOffset)
{
    RecordHeader header;
    header.userId = FieldText(bytes + kUserIdOffset, kUserIdLength);
    header.recordId = LoadLE<std::uint16_t>(bytes + kRecordIdOffset);
    header.recordLengthAfterHeader =
        LoadLE<decltype(header.recordLengthAfterHeader)>(bytes + kVlrLengthOffset);
    header.description = FieldText(bytes + descriptionOffset, kDescriptionLength);
    return header;
}

template <typename RecordHeader>
void EncodeRecordHeader(const RecordHeader& header, std::uint8_t* bytes, std::size_t size,
                        std::size_t descriptionOffset)
{
    std::memset(bytes, 0, size);
    StoreText(bytes + kUserIdOffset, kUserIdLength, header.userId);
    StoreLE<std::uint16_t>(bytes + kRecordIdOffset, header.recordId);
    StoreLE(bytes + kVlrLengthOffset, header.recordLengthAfterHeader);
    StoreText(bytes + descriptionOffset, kDescriptionLength, header.description);
}

} // namespace

std::size_t HeaderFieldsLength(const LASHeader& header)
{
    if (HasLas14Fields(header)) {
        return kLas14HeaderFields;
    }
    const bool shortVersion = header.versionMajor == 1 && header.versionMinor < 3;
    return shortVersion || header.headerSize < kLongHeaderFields ? kShortHeaderFields : kLongHeaderFields;
}

std::vector<std::uint8_t> EncodeHeader(const LASHeader& header)
{
    const std::size_t fieldsLength = HeaderFieldsLength(header);
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(header.headerSize, kLongHeaderFields), 0);
    FieldStorer storer{bytes.data()};
    ForEachShortHeaderField(header, storer);
    if (fieldsLength >= kLongHeaderFields) {
        storer(header.startOfWaveformDataPacketRecord);
    }
    if (fieldsLength == kLas14HeaderFields) {
        ForEachLas14HeaderField(header, storer);
    }
    const std::size_t extraLength = std::min(header.extraBytes.size(), bytes.size() - fieldsLength);
    std::copy_n(header.extraBytes.begin(), extraLength, bytes.begin() + fieldsLength);
    bytes.resize(header.headerSize);
    return bytes;
}

LASHeader DecodeHeader(std::span<const std::uint8_t> bytes)
{
    LASHeader header;
    FieldLoader loader{bytes.data()};
    ForEachShortHeaderField(header, loader);
    const std::size_t fieldsLength = HeaderFieldsLength(header);
    if (fieldsLength >= kLongHeaderFields) {
        loader(header.startOfWaveformDataPacketRecord);
    }
    if (fieldsLength == kLas14HeaderFields) {
        ForEachLas14HeaderField(header, loader);
    }
    header.extraBytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(fieldsLength),
                             bytes.begin() + header.headerSize);
    return header;
}

bool IsMarked(const LASHeader& header)
{
    return header.fileSignature[0] == 'V' && header.numberOfVariableLengthRecords == 1 &&
           header.offsetToPointData > header.headerSize && header.offsetToPointData - header.headerSize > 2;
}

LASVlrHeader DecodeVlrHeader(const std::uint8_t* bytes)
{
    LASVlrHeader vlr = DecodeRecordHeader<LASVlrHeader>(bytes, kVlrDescriptionOffset);
    vlr.byteCount = kVlrHeaderSize + vlr.recordLengthAfterHeader;
    return vlr;
}

void EncodeVlrHeader(const LASVlrHeader& vlr, std::uint8_t* bytes)
{
    EncodeRecordHeader(vlr, bytes, kVlrHeaderSize, kVlrDescriptionOffset);
}

LASEvlrHeader DecodeEvlrHeader(const std::uint8_t* bytes)
{
    return DecodeRecordHeader<LASEvlrHeader>(bytes, kEvlrDescriptionOffset);
}

void EncodeEvlrHeader(const LASEvlrHeader& evlr, std::uint8_t* bytes)
{
    EncodeRecordHeader(evlr, bytes, kEvlrHeaderSize, kEvlrDescriptionOffset);
}

} // namespace plenmark::las
