#include "las/ByteOrder.h"
#include "las/CLasException.h"
#include "las/laz/LayeredByte14.h"
#include "las/laz/LayeredItem.h"
#include "las/laz/LayeredPoint14.h"
#include "las/laz/LayeredRgb14.h"
#include "las/laz/LayeredWavePacket14.h"
#include "las/laz/LazChunk.h"

#include <cstring>
#include <memory>
#include <string>

namespace plenmark::las::laz {
namespace {

// The items must start with the point, whose scanner channel is the context of all the others.
void CheckItems(const std::vector<LazItem>& items, const char* error)
{
    if (items.empty() || items.front().type != kItemPoint14) {
        throw CLasException(error, items.empty() ? std::string("no items")
                                                 : "item 1 of type " + Digits(items.front().type) + ", " +
                                                       Digits(kItemPoint14) + " expected");
    }
    for (const LazItem& item : items) {
        if (item.version != 3) {
            throw CLasException(kReadLazUnsupportedError, "item of type " + Digits(item.type) + " version " +
                                                              Digits(item.version) + ", 3 expected");
        }
        const bool sizeFits = (item.type == kItemPoint14 && item.size == kPoint14Size) ||
                              (item.type == kItemRgb14 && item.size == kRgb14Size) ||
                              (item.type == kItemRgbNir14 && item.size == kRgbNir14Size) ||
                              (item.type == kItemWavePacket14 && item.size == kWavePacket14Size) ||
                              (item.type == kItemByte14 && item.size > 0);
        if (!sizeFits) {
            throw CLasException(error, "item of type " + Digits(item.type) + " and " + Digits(item.size) +
                                           " bytes, a size its type does not have");
        }
    }
}

std::vector<std::unique_ptr<CLayeredItemDecoder>> MakeDecoders(const std::vector<LazItem>& items)
{
    // The check comes first, so the default case below can only be the byte item.
    CheckItems(items, kReadLazItemsError);
    std::vector<std::unique_ptr<CLayeredItemDecoder>> decoders;
    for (const LazItem& item : items) {
        switch (item.type) {
        case kItemPoint14:
            decoders.push_back(std::make_unique<CPoint14LayeredDecoder>());
            break;
        case kItemRgb14:
        case kItemRgbNir14:
            decoders.push_back(std::make_unique<CRgb14LayeredDecoder>(item.type == kItemRgbNir14));
            break;
        case kItemWavePacket14:
            decoders.push_back(std::make_unique<CWavePacket14LayeredDecoder>());
            break;
        default:
            decoders.push_back(std::make_unique<CByte14LayeredDecoder>(item.size));
            break;
        }
    }
    return decoders;
}

std::vector<std::unique_ptr<CLayeredItemEncoder>> MakeEncoders(const std::vector<LazItem>& items)
{
    CheckItems(items, kWriteLazItemsError);
    std::vector<std::unique_ptr<CLayeredItemEncoder>> encoders;
    for (const LazItem& item : items) {
        switch (item.type) {
        case kItemPoint14:
            encoders.push_back(std::make_unique<CPoint14LayeredEncoder>());
            break;
        case kItemRgb14:
        case kItemRgbNir14:
            encoders.push_back(std::make_unique<CRgb14LayeredEncoder>(item.type == kItemRgbNir14));
            break;
        case kItemWavePacket14:
            encoders.push_back(std::make_unique<CWavePacket14LayeredEncoder>());
            break;
        default:
            encoders.push_back(std::make_unique<CByte14LayeredEncoder>(item.size));
            break;
        }
    }
    return encoders;
}

} // namespace

// A layered chunk: the first record as is, the chunk's record count (uint32), the byte size (uint32) of
// every layer of every item, then the layers in the same order.
void DecodeLayeredChunk(const std::vector<LazItem>& items, std::span<const std::uint8_t> chunk,
                        std::uint32_t count, std::uint8_t* out)
{
    if (count == 0) {
        return;
    }
    std::vector<std::unique_ptr<CLayeredItemDecoder>> decoders = MakeDecoders(items);
    std::size_t recordLength = 0;
    std::size_t layerCount = 0;
    for (const auto& decoder : decoders) {
        recordLength += decoder->RecordSize();
        layerCount += decoder->LayerCount();
    }
    if (chunk.size() < recordLength + 4) {
        throw CLasException(kReadLazLayeredChunkShortError,
                            Digits(chunk.size()) + " bytes, fewer than the " + Digits(recordLength) +
                                " of the raw first record and the 4 of the point count");
    }
    std::uint32_t context = 0;
    std::size_t offset = 0;
    for (const auto& decoder : decoders) {
        decoder->Init(chunk.data() + offset, context);
        offset += decoder->RecordSize();
    }
    std::memcpy(out, chunk.data(), recordLength);
    if (const std::uint32_t stored = LoadLE<std::uint32_t>(chunk.data() + recordLength); stored != count) {
        throw CLasException(kReadLazLayeredCountError, Digits(stored) + " points at chunk byte " +
                                                           Digits(recordLength) + ", " + Digits(count) +
                                                           " announced");
    }
    if (count == 1) {
        return;
    }

    std::size_t position = recordLength + 4;
    if ((chunk.size() - position) / 4 < layerCount) {
        throw CLasException(kReadLazLayeredChunkShortError, Digits(chunk.size()) + " bytes, fewer than the " +
                                                                Digits(position + 4 * layerCount) +
                                                                " of the first record, the point count and " +
                                                                Digits(layerCount) + " layer sizes");
    }
    std::vector<std::span<const std::uint8_t>> layers(layerCount);
    std::size_t layerStart = position + 4 * layerCount;
    for (std::size_t i = 0; i < layerCount; ++i) {
        const std::size_t size = LoadLE<std::uint32_t>(chunk.data() + position + 4 * i);
        if (size > chunk.size() - layerStart) {
            throw CLasException(kReadLazLayerSizesError,
                                "layer " + Digits(i + 1) + " of " + Digits(layerCount) + " counts " +
                                    Digits(size) + " bytes from chunk byte " + Digits(layerStart) +
                                    ", the chunk ends at byte " + Digits(chunk.size()));
        }
        layers[i] = chunk.subspan(layerStart, size);
        layerStart += size;
    }
    std::size_t firstLayer = 0;
    for (const auto& decoder : decoders) {
        decoder->SetLayers(std::span(layers).subspan(firstLayer, decoder->LayerCount()));
        firstLayer += decoder->LayerCount();
    }

    for (std::uint32_t i = 1; i < count; ++i) {
        std::uint8_t* record = out + static_cast<std::size_t>(i) * recordLength;
        context = 0;
        for (const auto& decoder : decoders) {
            decoder->Decode(record, context);
            record += decoder->RecordSize();
        }
    }
}

std::vector<std::uint8_t> EncodeLayeredChunk(const std::vector<LazItem>& items, const std::uint8_t* records,
                                             std::uint32_t count)
{
    // Made before the count is tested, so a bad item list throws even for an empty chunk.
    std::vector<std::unique_ptr<CLayeredItemEncoder>> encoders = MakeEncoders(items);
    if (count == 0) {
        return {};
    }
    std::size_t recordLength = 0;
    for (const auto& encoder : encoders) {
        recordLength += encoder->RecordSize();
    }
    std::vector<std::uint8_t> chunk(records, records + recordLength);
    std::uint32_t context = 0;
    std::size_t offset = 0;
    for (const auto& encoder : encoders) {
        encoder->Init(records + offset, context);
        offset += encoder->RecordSize();
    }
    for (std::uint32_t i = 1; i < count; ++i) {
        const std::uint8_t* record = records + static_cast<std::size_t>(i) * recordLength;
        context = 0;
        for (const auto& encoder : encoders) {
            encoder->Encode(record, context);
            record += encoder->RecordSize();
        }
    }

    const auto append32 = [&chunk](std::uint32_t value) {
        // The address is taken after the resize, which may move the buffer.
        chunk.resize(chunk.size() + 4);
        StoreLE(chunk.data() + chunk.size() - 4, value);
    };
    append32(count);
    std::vector<std::vector<std::uint8_t>> layers;
    for (const auto& encoder : encoders) {
        for (std::vector<std::uint8_t>& layer : encoder->Finish()) {
            layers.push_back(std::move(layer));
        }
    }
    if (count == 1) {
        // A reader of a one-record chunk needs nothing beyond the count; the sizes keep the layout whole.
        layers.assign(layers.size(), {});
    }
    // All sizes go before the first layer byte, in the order in which the decoder adds them up to
    // find each start.
    for (const std::vector<std::uint8_t>& layer : layers) {
        append32(static_cast<std::uint32_t>(layer.size()));
    }
    for (const std::vector<std::uint8_t>& layer : layers) {
        chunk.insert(chunk.end(), layer.begin(), layer.end());
    }
    return chunk;
}

} // namespace plenmark::las::laz
