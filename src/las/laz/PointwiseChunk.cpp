#include <memory>
#include <string>

#include "las/CLasException.h"
#include "las/laz/ByteItem.h"
#include "las/laz/GpsTime11Item.h"
#include "las/laz/LazChunk.h"
#include "las/laz/Point10Item.h"
#include "las/laz/Rgb12Item.h"
#include "las/laz/WavePacket13Item.h"

namespace plenmark::las::laz {

namespace {

// Whether this coder knows the version of an item: 2 (and 1 of point10), only 1 of the wave packets.
bool KnownVersion(const LazItem& item)
{
    if (item.type == kItemWavePacket13) {
        return item.version == 1;
    }
    // MakeDecoder and MakeEncoder look at the version only for point10, so a version accepted here
    // for another item needs its own branch there as well.
    return item.version == 2 || (item.type == kItemPoint10 && item.version == 1);
}

// "" when the items are point-wise items this coder knows, with their fixed sizes.
const char* CheckPointwiseItems(const std::vector<LazItem>& items)
{
    // An empty list would give a record length of zero, so it is refused before any length is
    // computed.
    if (items.empty()) {
        return kReadLazItemsError;
    }
    for (const LazItem& item : items) {
        std::uint16_t size = 0;
        switch (item.type) {
        case kItemPoint10:
            size = kPoint10Size;
            break;
        case kItemGpsTime11:
            size = kGpsTime11Size;
            break;
        case kItemRgb12:
            size = kRgb12Size;
            break;
        case kItemWavePacket13:
            size = kWavePacket13Size;
            break;
        case kItemByte:
            // Byte items have no fixed size: taking their own size makes the comparison below
            // pass, and only zero is refused.
            size = item.size;
            break;
        default:
            return kReadLazItemsError;
        }
        if (item.size != size || size == 0) {
            return kReadLazItemsError;
        }
        // The size is tested first, so an item with both a wrong size and an unknown version
        // reports kReadLazItemsError.
        if (!KnownVersion(item)) {
            return kReadLazUnsupportedError;
        }
    }
    return "";
}

// "items (type/size/version) 6/20/v2 7/8/v2": the item list as a message shows it.
std::string ItemList(const std::vector<LazItem>& items)
{
    std::string text = "items (type/size/version)";
    for (const LazItem& item : items) {
        text += " " + Digits(item.type) + "/" + Digits(item.size) + "/v" + Digits(item.version);
    }
    return text;
}

// Relies on CheckPointwiseItems having run: any type not named here becomes a byte coder, and any
// point10 version other than 1 gets the version 2 coder.
std::unique_ptr<CItemDecoder> MakeDecoder(const LazItem& item, CArithmeticDecoder& decoder)
{
    switch (item.type) {
    case kItemPoint10:
        if (item.version == 1) {
            return std::make_unique<CPoint10V1Decoder>(decoder);
        }
        return std::make_unique<CPoint10Decoder>(decoder);
    case kItemGpsTime11:
        return std::make_unique<CGpsTime11Decoder>(decoder);
    case kItemRgb12:
        return std::make_unique<CRgb12Decoder>(decoder);
    case kItemWavePacket13:
        return std::make_unique<CWavePacket13Decoder>(decoder);
    default:
        return std::make_unique<CByteDecoder>(decoder, item.size);
    }
}

std::unique_ptr<CItemEncoder> MakeEncoder(const LazItem& item, CArithmeticEncoder& encoder)
{
    switch (item.type) {
    case kItemPoint10:
        if (item.version == 1) {
            return std::make_unique<CPoint10V1Encoder>(encoder);
        }
        return std::make_unique<CPoint10Encoder>(encoder);
    case kItemGpsTime11:
        return std::make_unique<CGpsTime11Encoder>(encoder);
    case kItemRgb12:
        return std::make_unique<CRgb12Encoder>(encoder);
    case kItemWavePacket13:
        return std::make_unique<CWavePacket13Encoder>(encoder);
    default:
        return std::make_unique<CByteEncoder>(encoder, item.size);
    }
}

// Gives the distance between consecutive records; point10, rgb12 and wave packet items together
// make 20 + 6 + 29 = 55 bytes.
std::size_t RecordLength(const std::vector<LazItem>& items)
{
    std::size_t length = 0;
    for (const LazItem& item : items) {
        length += item.size;
    }
    return length;
}

} // namespace

std::size_t DecodePointwiseChunk(const std::vector<LazItem>& items, std::span<const std::uint8_t> chunk,
                                 std::uint32_t count, std::uint8_t* out)
{
    if (const char* error = CheckPointwiseItems(items); *error != '\0') {
        throw CLasException(error, ItemList(items));
    }
    if (count == 0) {
        return 0;
    }
    const std::size_t recordLength = RecordLength(items);
    if (chunk.size() < recordLength) {
        throw CLasException(kReadLazChunkCutError, Digits(chunk.size()) + " bytes, fewer than the " +
                                                       Digits(recordLength) + " of the raw first record");
    }
    std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(recordLength), out);
    const std::span<const std::uint8_t> coded = chunk.subspan(recordLength);
    if (count == 1) {
        // The coder's four closing bytes follow even a single record; a writer may leave them out.
        return recordLength + std::min<std::size_t>(coded.size(), 4);
    }
    CArithmeticDecoder decoder(coded);
    decoder.Init();
    std::vector<std::unique_ptr<CItemDecoder>> decoders;
    std::vector<std::size_t> offsets;
    std::size_t offset = 0;
    for (const LazItem& item : items) {
        decoders.push_back(MakeDecoder(item, decoder));
        decoders.back()->Init(out + offset);
        offsets.push_back(offset);
        offset += item.size;
    }
    std::uint8_t* record = out;
    for (std::uint32_t i = 1; i < count; ++i) {
        record += recordLength;
        for (std::size_t k = 0; k < decoders.size(); ++k) {
            decoders[k]->Read(record + offsets[k]);
        }
    }
    return recordLength + decoder.Position();
}

std::vector<std::uint8_t> EncodePointwiseChunk(const std::vector<LazItem>& items, const std::uint8_t* records,
                                               std::uint32_t count)
{
    if (const char* error = CheckPointwiseItems(items); *error != '\0') {
        throw CLasException(kWriteLazItemsError, ItemList(items));
    }
    std::vector<std::uint8_t> bytes;
    if (count == 0) {
        return bytes;
    }
    const std::size_t recordLength = RecordLength(items);
    bytes.assign(records, records + recordLength);
    CArithmeticEncoder encoder(bytes);
    encoder.Init();
    std::vector<std::unique_ptr<CItemEncoder>> encoders;
    std::vector<std::size_t> offsets;
    std::size_t offset = 0;
    for (const LazItem& item : items) {
        encoders.push_back(MakeEncoder(item, encoder));
        encoders.back()->Init(records + offset);
        offsets.push_back(offset);
        offset += item.size;
    }
    const std::uint8_t* record = records;
    for (std::uint32_t i = 1; i < count; ++i) {
        record += recordLength;
        for (std::size_t k = 0; k < encoders.size(); ++k) {
            encoders[k]->Write(record + offsets[k]);
        }
    }
    encoder.Done();
    return bytes;
}

} // namespace plenmark::las::laz
