#include "las/laz/LazVlr.h"

#include "las/ByteOrder.h"
#include "las/CLasException.h"

namespace plenmark::las::laz {

namespace {

// The item count is the last fixed field, two bytes at offset 32, which makes 34.
constexpr std::size_t kFixedPayloadSize = 34;
// Three 16-bit values per item: type, size and version.
constexpr std::size_t kItemRecordSize = 6;

// The items every record of a format holds, in record order.
std::vector<LazItem> FormatItems(int pointFormat)
{
    const LazItem point10{kItemPoint10, 20, 2};
    const LazItem gpsTime{kItemGpsTime11, 8, 2};
    const LazItem rgb{kItemRgb12, 6, 2};
    const LazItem wave{kItemWavePacket13, 29, 1};
    const LazItem point14{kItemPoint14, 30, 3};
    const LazItem rgb14{kItemRgb14, 6, 3};
    const LazItem rgbNir14{kItemRgbNir14, 8, 3};
    const LazItem wave14{kItemWavePacket14, 29, 3};
    switch (pointFormat) {
    case 0:
        return {point10};
    case 1:
        return {point10, gpsTime};
    case 2:
        return {point10, rgb};
    case 3:
        return {point10, gpsTime, rgb};
    case 4:
        return {point10, gpsTime, wave};
    case 5:
        return {point10, gpsTime, rgb, wave};
    case 6:
        return {point14};
    case 7:
        return {point14, rgb14};
    case 8:
        return {point14, rgbNir14};
    case 9:
        return {point14, wave14};
    case 10:
        return {point14, rgbNir14, wave14};
    // An empty list stands for an unknown format; both callers test for it and throw.
    default:
        return {};
    }
}

std::size_t SumOfSizes(const std::vector<LazItem>& items)
{
    std::size_t sum = 0;
    for (const LazItem& item : items) {
        sum += item.size;
    }
    return sum;
}

} // namespace

std::vector<LazItem> ItemsForFormat(int pointFormat, std::size_t recordLength)
{
    std::vector<LazItem> items = FormatItems(pointFormat);
    const std::size_t base = SumOfSizes(items);
    // The test for a short record must come before the subtraction, which is unsigned and would
    // wrap. The upper limit is there because an item's size is stored in 16 bits.
    if (items.empty() || recordLength < base || recordLength - base > 0xFFFF) {
        throw CLasException(kWriteLazItemsError);
    }
    // For format 3 the base is 20 + 8 + 6 = 34 bytes, so a record of 38 gets an extra item of 4
    // bytes and one of 34 gets none.
    if (recordLength > base) {
        const bool layered = pointFormat >= 6;
        items.push_back(LazItem{layered ? kItemByte14 : kItemByte,
                                static_cast<std::uint16_t>(recordLength - base),
                                static_cast<std::uint16_t>(layered ? 3 : 2)});
    }
    return items;
}

LazVlr VlrForFormat(int pointFormat, std::size_t recordLength, std::uint32_t chunkSize)
{
    LazVlr vlr;
    vlr.items = ItemsForFormat(pointFormat, recordLength);
    vlr.chunkSize = chunkSize;
    if (pointFormat >= 6) {
        vlr.compressor = kCompressorLayeredChunked;
    }
    return vlr;
}

LazVlr LazVlr::Parse(std::span<const std::uint8_t> payload, int pointFormat, std::size_t recordLength)
{
    if (payload.size() < kFixedPayloadSize) {
        throw CLasException(kReadLazVlrError, Digits(payload.size()) + " bytes, at least " +
                                                  Digits(kFixedPayloadSize) + " expected");
    }
    const std::uint8_t* p = payload.data();
    LazVlr vlr;
    vlr.compressor = LoadLE<std::uint16_t>(p);
    vlr.coder = LoadLE<std::uint16_t>(p + 2);
    vlr.versionMajor = p[4];
    vlr.versionMinor = p[5];
    vlr.versionRevision = LoadLE<std::uint16_t>(p + 6);
    vlr.options = LoadLE<std::uint32_t>(p + 8);
    vlr.chunkSize = LoadLE<std::uint32_t>(p + 12);
    vlr.specialEvlrCount = LoadLE<std::int64_t>(p + 16);
    vlr.specialEvlrOffset = LoadLE<std::int64_t>(p + 24);
    const std::uint16_t itemCount = LoadLE<std::uint16_t>(p + 32);
    if (payload.size() != kFixedPayloadSize + kItemRecordSize * itemCount) {
        throw CLasException(kReadLazVlrError, Digits(payload.size()) + " bytes, " +
                                                  Digits(kFixedPayloadSize + kItemRecordSize * itemCount) +
                                                  " expected for its " + Digits(itemCount) + " items");
    }
    for (std::uint16_t i = 0; i < itemCount; ++i) {
        const std::uint8_t* q = p + kFixedPayloadSize + kItemRecordSize * i;
        vlr.items.push_back(
            LazItem{LoadLE<std::uint16_t>(q), LoadLE<std::uint16_t>(q + 2), LoadLE<std::uint16_t>(q + 4)});
    }
    if (vlr.coder != 0) {
        throw CLasException(kReadLazUnsupportedError, "coder " + Digits(vlr.coder) + ", 0 expected");
    }
    if (vlr.compressor < kCompressorPointwise || vlr.compressor > kCompressorLayeredChunked) {
        throw CLasException(kReadLazUnsupportedError, "compressor " + Digits(vlr.compressor) + ", " +
                                                          Digits(kCompressorPointwise) + " to " +
                                                          Digits(kCompressorLayeredChunked) + " expected");
    }
    if (vlr.compressor != kCompressorPointwise && vlr.chunkSize == 0) {
        throw CLasException(kReadLazVlrError, "chunk size 0 for a chunked compressor, at least 1 expected");
    }

    // The items must be the format's own, in order, then at most one extra-bytes item for the rest.
    const std::vector<LazItem> expected = FormatItems(pointFormat);
    const bool layered = pointFormat >= 6;
    const std::string forFormat = " for point format " + Digits(static_cast<std::uint64_t>(pointFormat));
    if (expected.empty()) {
        throw CLasException(kReadLazItemsError, "no items are known" + forFormat);
    }
    if (vlr.items.size() < expected.size() || vlr.items.size() > expected.size() + 1) {
        throw CLasException(kReadLazItemsError, Digits(vlr.items.size()) + " items, " +
                                                    Digits(expected.size()) + " or " +
                                                    Digits(expected.size() + 1) + " expected" + forFormat);
    }
    if (layered != (vlr.compressor == kCompressorLayeredChunked)) {
        throw CLasException(kReadLazItemsError,
                            "compressor " + Digits(vlr.compressor) + forFormat + ", " +
                                Digits(layered ? kCompressorLayeredChunked : kCompressorPointwiseChunked) +
                                " expected");
    }
    if (vlr.RecordLength() != recordLength) {
        throw CLasException(kReadLazItemsError, "items of " + Digits(vlr.RecordLength()) +
                                                    " bytes in all, the header's record length is " +
                                                    Digits(recordLength));
    }
    for (std::size_t i = 0; i < vlr.items.size(); ++i) {
        const LazItem& item = vlr.items[i];
        const std::string found = "item " + Digits(i + 1) + " of type " + Digits(item.type) + " and " +
                                  Digits(item.size) + " bytes";
        if (i < expected.size()) {
            if (item.type != expected[i].type || item.size != expected[i].size) {
                throw CLasException(kReadLazItemsError, found + ", type " + Digits(expected[i].type) +
                                                            " of " + Digits(expected[i].size) +
                                                            " bytes expected" + forFormat);
            }
        } else if (item.type != (layered ? kItemByte14 : kItemByte) || item.size == 0) {
            throw CLasException(kReadLazItemsError, found + ", extra bytes (type " +
                                                        Digits(layered ? kItemByte14 : kItemByte) +
                                                        ") of at least 1 byte expected");
        }
    }
    return vlr;
}

std::vector<std::uint8_t> LazVlr::Serialize() const
{
    std::vector<std::uint8_t> bytes(kFixedPayloadSize + kItemRecordSize * items.size());
    std::uint8_t* p = bytes.data();
    StoreLE(p, compressor);
    StoreLE(p + 2, coder);
    p[4] = versionMajor;
    p[5] = versionMinor;
    StoreLE(p + 6, versionRevision);
    StoreLE(p + 8, options);
    StoreLE(p + 12, chunkSize);
    StoreLE(p + 16, specialEvlrCount);
    StoreLE(p + 24, specialEvlrOffset);
    // The count fits easily for lists from ItemsForFormat: the longest, format 5 with extra bytes,
    // has 5 items.
    StoreLE(p + 32, static_cast<std::uint16_t>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::uint8_t* q = p + kFixedPayloadSize + kItemRecordSize * i;
        StoreLE(q, items[i].type);
        StoreLE(q + 2, items[i].size);
        StoreLE(q + 4, items[i].version);
    }
    return bytes;
}

std::size_t LazVlr::RecordLength() const { return SumOfSizes(items); }

} // namespace plenmark::las::laz
