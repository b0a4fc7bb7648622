/*
 * Codes the colour of each point as small changes from an earlier colour, and turns those changes
 * back into the same bytes. The encoder and the decoder are mirror images: both ask ColourChannels
 * for the models and the colour to code against, handle red, green and blue in the first layer and
 * infrared in the second, then store the new colour through the reference they were given. Init
 * must come before the first record, since it creates the starting channel's models. A layer in
 * which nothing changed is left empty, and the decoder then repeats the colour it holds.
 */
#include "las/laz/LayeredRgb14.h"

#include "las/ByteOrder.h"
#include "las/laz/LayeredSupport.h"

#include <algorithm>
#include <array>
#include <optional>

namespace plenmark::las::laz {
namespace {

// These index the coders, the present and changed flags and the layer list alike, so they must
// match the order in which layers are passed in and returned.
inline constexpr std::size_t kRgbLayer = 0;
inline constexpr std::size_t kNirLayer = 1;

// Red, green, blue and near infrared, in record order.
using Colour = std::array<std::uint16_t, 4>;

Colour LoadColour(const std::uint8_t* bytes, bool withNir)
{
    // Without infrared the fourth value stays 0 and six bytes are read; with it, eight.
    Colour colour{};
    for (std::size_t i = 0; i < (withNir ? 4u : 3u); ++i) {
        colour[i] = LoadLE<std::uint16_t>(bytes + 2 * i);
    }
    return colour;
}

void StoreColour(const Colour& colour, std::uint8_t* bytes, bool withNir)
{
    for (std::size_t i = 0; i < (withNir ? 4u : 3u); ++i) {
        StoreLE(bytes + 2 * i, colour[i]);
    }
}

std::uint32_t Low(std::uint16_t value) { return value & 0xFFu; }
std::uint32_t High(std::uint16_t value) { return value >> 8; }
// Keeps a prediction within a byte: a last value of 250 with a change of 20 gives 255, not 270.
// Both directions must clamp alike or the corrections no longer fit.
std::int32_t ClampByte(std::int32_t value) { return std::clamp(value, 0, 255); }

// The models of one scanner channel: which bytes changed (bits 0-5: low and high byte of red, green,
// blue; bit 6: not grey), the six byte corrections, and for infrared which bytes changed and their
// corrections.
struct ColourModels {
    // The symbol counts follow the masks: seven bits give 128, two infrared bits give 4, and a
    // byte correction has 256 values.
    explicit ColourModels(bool forDecoding)
        : byteUsed(128, forDecoding), diffs(MakeModels(6, 256, forDecoding)), nirByteUsed(4, forDecoding),
          nirDiffs(MakeModels(2, 256, forDecoding))
    {
    }

    CArithmeticModel byteUsed;
    std::vector<CArithmeticModel> diffs; // red low, red high, green low, green high, blue low, blue high
    CArithmeticModel nirByteUsed;
    std::vector<CArithmeticModel> nirDiffs;
};

// On entry colour holds the colour to predict from, on return the decoded one. The copy in last is
// needed because red is overwritten before green and blue are predicted from its change.
void DecodeRgb(CArithmeticDecoder& decoder, ColourModels& models, Colour& colour)
{
    const Colour last = colour;
    const std::uint32_t symbol = decoder.DecodeSymbol(models.byteUsed);
    const auto next = [&](std::size_t model, std::uint32_t predicted) {
        // The sum wraps within a byte: a prediction of 250 and a correction of 10 give 4.
        return (decoder.DecodeSymbol(models.diffs[model]) + predicted) & 0xFFu;
    };
    std::uint32_t redLow = (symbol & 1u) ? next(0, Low(last[0])) : Low(last[0]);
    std::uint32_t redHigh = (symbol & 2u) ? next(1, High(last[0])) : High(last[0]);
    colour[0] = static_cast<std::uint16_t>(redLow | (redHigh << 8));
    // A grey colour has no symbols after red's. Bits 2 to 5 may still be set here, as the encoder
    // marks changed bytes before it tests for grey, but they are ignored.
    if ((symbol & (1u << 6)) == 0) {
        colour[1] = colour[0];
        colour[2] = colour[0];
        return;
    }
    // If red's low byte goes from 100 to 110, diff is 10 and a last green of 50 predicts 60.
    std::int32_t diff = static_cast<std::int32_t>(redLow) - static_cast<std::int32_t>(Low(last[0]));
    const std::uint32_t greenLow =
        (symbol & 4u)
            ? next(2, static_cast<std::uint32_t>(ClampByte(diff + static_cast<std::int32_t>(Low(last[1])))))
            : Low(last[1]);
    std::uint32_t blueLow = Low(last[2]);
    if (symbol & 16u) {
        // Blue uses the mean of red's and green's change. With red up 10 and green from 50 to 63,
        // (10 + 13) / 2 gives 11, so a last blue of 80 predicts 91. The division truncates toward
        // zero in both directions.
        diff = (diff + static_cast<std::int32_t>(greenLow) - static_cast<std::int32_t>(Low(last[1]))) / 2;
        blueLow =
            next(4, static_cast<std::uint32_t>(ClampByte(diff + static_cast<std::int32_t>(Low(last[2])))));
    }
    // The high bytes start again from red's own high change. The models are thus used in the order
    // 0, 1, 2, 4, 3, 5, which EncodeRgb has to follow.
    diff = static_cast<std::int32_t>(redHigh) - static_cast<std::int32_t>(High(last[0]));
    const std::uint32_t greenHigh =
        (symbol & 8u)
            ? next(3, static_cast<std::uint32_t>(ClampByte(diff + static_cast<std::int32_t>(High(last[1])))))
            : High(last[1]);
    std::uint32_t blueHigh = High(last[2]);
    if (symbol & 32u) {
        diff = (diff + static_cast<std::int32_t>(greenHigh) - static_cast<std::int32_t>(High(last[1]))) / 2;
        blueHigh =
            next(5, static_cast<std::uint32_t>(ClampByte(diff + static_cast<std::int32_t>(High(last[2])))));
    }
    colour[1] = static_cast<std::uint16_t>(greenLow | (greenHigh << 8));
    colour[2] = static_cast<std::uint16_t>(blueLow | (blueHigh << 8));
}

void EncodeRgb(CArithmeticEncoder& encoder, ColourModels& models, const Colour& last, const Colour& colour)
{
    std::uint32_t symbol = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        symbol |= (Low(colour[i]) != Low(last[i]) ? 1u : 0u) << (2 * i);
        symbol |= (High(colour[i]) != High(last[i]) ? 1u : 0u) << (2 * i + 1);
    }
    // This looks at the new colour itself, not at what changed: an unchanged colour that is not
    // grey still codes 64, which stops the decoder from copying red into green and blue.
    if (colour[0] != colour[1] || colour[0] != colour[2]) {
        symbol |= 1u << 6;
    }
    encoder.EncodeSymbol(models.byteUsed, symbol);
    const auto put = [&](std::size_t model, std::uint32_t value, std::int32_t predicted) {
        // The inverse of the decoder's sum: value 4 with prediction 250 gives -246, which the mask
        // turns into 10.
        encoder.EncodeSymbol(models.diffs[model], (value - static_cast<std::uint32_t>(predicted)) & 0xFFu);
    };
    if (symbol & 1u) {
        put(0, Low(colour[0]), static_cast<std::int32_t>(Low(last[0])));
    }
    if (symbol & 2u) {
        put(1, High(colour[0]), static_cast<std::int32_t>(High(last[0])));
    }
    if ((symbol & (1u << 6)) == 0) {
        return;
    }
    std::int32_t diff = static_cast<std::int32_t>(Low(colour[0])) - static_cast<std::int32_t>(Low(last[0]));
    if (symbol & 4u) {
        put(2, Low(colour[1]), ClampByte(diff + static_cast<std::int32_t>(Low(last[1]))));
    }
    if (symbol & 16u) {
        diff =
            (diff + static_cast<std::int32_t>(Low(colour[1])) - static_cast<std::int32_t>(Low(last[1]))) / 2;
        put(4, Low(colour[2]), ClampByte(diff + static_cast<std::int32_t>(Low(last[2]))));
    }
    diff = static_cast<std::int32_t>(High(colour[0])) - static_cast<std::int32_t>(High(last[0]));
    if (symbol & 8u) {
        put(3, High(colour[1]), ClampByte(diff + static_cast<std::int32_t>(High(last[1]))));
    }
    if (symbol & 32u) {
        diff =
            (diff + static_cast<std::int32_t>(High(colour[1])) - static_cast<std::int32_t>(High(last[1]))) /
            2;
        put(5, High(colour[2]), ClampByte(diff + static_cast<std::int32_t>(High(last[2]))));
    }
}

// Updates nir in place. Each byte is predicted by its own last value alone, so no clamping is
// needed and the sum just wraps.
void DecodeNir(CArithmeticDecoder& decoder, ColourModels& models, std::uint16_t& nir)
{
    const std::uint32_t symbol = decoder.DecodeSymbol(models.nirByteUsed);
    std::uint32_t low = Low(nir);
    std::uint32_t high = High(nir);
    if (symbol & 1u) {
        low = (low + decoder.DecodeSymbol(models.nirDiffs[0])) & 0xFFu;
    }
    if (symbol & 2u) {
        high = (high + decoder.DecodeSymbol(models.nirDiffs[1])) & 0xFFu;
    }
    nir = static_cast<std::uint16_t>(low | (high << 8));
}

void EncodeNir(CArithmeticEncoder& encoder, ColourModels& models, std::uint16_t last, std::uint16_t nir)
{
    const std::uint32_t symbol = (Low(nir) != Low(last) ? 1u : 0u) | (High(nir) != High(last) ? 2u : 0u);
    encoder.EncodeSymbol(models.nirByteUsed, symbol);
    if (symbol & 1u) {
        encoder.EncodeSymbol(models.nirDiffs[0], (Low(nir) - Low(last)) & 0xFFu);
    }
    if (symbol & 2u) {
        encoder.EncodeSymbol(models.nirDiffs[1], (High(nir) - High(last)) & 0xFFu);
    }
}

// The per-channel state of both directions. On a switch to a channel seen before, the models follow the
// new channel but the last colour stays the one of the channel left (the other writer's behaviour, kept
// so that its multi-channel files decode); a new channel starts from the last colour.
struct ColourChannels {
    explicit ColourChannels(bool forDecoding) : forDecoding(forDecoding) {}

    void Start(const Colour& first, std::uint32_t context)
    {
        models[context].emplace(forDecoding);
        last[context] = first;
        current = context;
    }

    // The colour the next record is coded against.
    Colour& Switch(std::uint32_t context)
    {
        // Taken before current moves on, so it still points at the channel being left.
        Colour* previous = &last[current];
        if (context != current) {
            current = context;
            if (!models[context]) {
                models[context].emplace(forDecoding);
                last[context] = *previous;
                // Pointing at the new channel's copy keeps the caller's update out of the old
                // channel's slot.
                previous = &last[context];
            }
        }
        // Callers write the new colour through this reference. With channels 0 and 1 both seen and
        // 1 current, a record of channel 0 is coded against last[1] and stored there; the next
        // record of channel 0 uses last[0].
        return *previous;
    }

    bool forDecoding;
    // An empty entry marks a channel not met yet.
    std::array<std::optional<ColourModels>, kLayeredContextCount> models;
    std::array<Colour, kLayeredContextCount> last{};
    std::uint32_t current = 0;
};

} // namespace

struct CRgb14LayeredDecoder::CState {
    explicit CState(bool withNir) : withNir(withNir), coders(MakeDecoders<2>()), channels(true) {}

    bool withNir;
    std::array<CArithmeticDecoder, 2> coders;
    std::array<bool, 2> present{};
    ColourChannels channels;
};

CRgb14LayeredDecoder::CRgb14LayeredDecoder(bool withNir) : m_state(std::make_unique<CState>(withNir)) {}
// Defined here because the unique_ptr needs the complete CState to destroy it, and the header only
// declares it.
CRgb14LayeredDecoder::~CRgb14LayeredDecoder() = default;

std::size_t CRgb14LayeredDecoder::RecordSize() const { return m_state->withNir ? kRgbNir14Size : kRgb14Size; }
std::size_t CRgb14LayeredDecoder::LayerCount() const { return m_state->withNir ? 2 : 1; }

void CRgb14LayeredDecoder::Init(const std::uint8_t* first, std::uint32_t& context)
{
    m_state->channels.Start(LoadColour(first, m_state->withNir), context);
}

// Expects at least LayerCount() entries. The models and last colours are left untouched, and an
// empty layer's coder is not started.
void CRgb14LayeredDecoder::SetLayers(std::span<const std::span<const std::uint8_t>> layers)
{
    for (std::size_t i = 0; i < LayerCount(); ++i) {
        m_state->present[i] = !layers[i].empty();
        m_state->coders[i] = CArithmeticDecoder(layers[i]);
        if (m_state->present[i]) {
            m_state->coders[i].Init();
        }
    }
}

void CRgb14LayeredDecoder::Decode(std::uint8_t* out, std::uint32_t& context)
{
    CState& state = *m_state;
    Colour& colour = state.channels.Switch(context);
    // Must follow Switch, which sets current and creates the models of a new channel.
    ColourModels& models = *state.channels.models[state.channels.current];
    if (state.present[kRgbLayer]) {
        DecodeRgb(state.coders[kRgbLayer], models, colour);
    }
    if (state.withNir && state.present[kNirLayer]) {
        DecodeNir(state.coders[kNirLayer], models, colour[3]);
    }
    StoreColour(colour, out, state.withNir);
}

struct CRgb14LayeredEncoder::CState {
    explicit CState(bool withNir) : withNir(withNir), coders(MakeEncoders(layers)), channels(false) {}

    bool withNir;
    // Declared before coders, since members are initialised in declaration order and the coders
    // are built on these buffers.
    std::array<std::vector<std::uint8_t>, 2> layers;
    std::array<CArithmeticEncoder, 2> coders;
    std::array<bool, 2> changed{};
    ColourChannels channels;
};

CRgb14LayeredEncoder::CRgb14LayeredEncoder(bool withNir) : m_state(std::make_unique<CState>(withNir)) {}
CRgb14LayeredEncoder::~CRgb14LayeredEncoder() = default;

std::size_t CRgb14LayeredEncoder::RecordSize() const { return m_state->withNir ? kRgbNir14Size : kRgb14Size; }
std::size_t CRgb14LayeredEncoder::LayerCount() const { return m_state->withNir ? 2 : 1; }

void CRgb14LayeredEncoder::Init(const std::uint8_t* first, std::uint32_t& context)
{
    for (CArithmeticEncoder& coder : m_state->coders) {
        coder.Init();
    }
    m_state->channels.Start(LoadColour(first, m_state->withNir), context);
}

void CRgb14LayeredEncoder::Encode(const std::uint8_t* record, std::uint32_t& context)
{
    CState& state = *m_state;
    const Colour colour = LoadColour(record, state.withNir);
    Colour& last = state.channels.Switch(context);
    ColourModels& models = *state.channels.models[state.channels.current];
    EncodeRgb(state.coders[kRgbLayer], models, last, colour);
    // Compared before last is overwritten below. Symbols are coded even while nothing has changed,
    // because a later record may still make the layer necessary.
    state.changed[kRgbLayer] |= last[0] != colour[0] || last[1] != colour[1] || last[2] != colour[2];
    if (state.withNir) {
        EncodeNir(state.coders[kNirLayer], models, last[3], colour[3]);
        state.changed[kNirLayer] |= last[3] != colour[3];
    }
    last = colour;
}

std::vector<std::vector<std::uint8_t>> CRgb14LayeredEncoder::Finish()
{
    std::vector<std::vector<std::uint8_t>> layers(LayerCount());
    for (std::size_t i = 0; i < LayerCount(); ++i) {
        if (m_state->changed[i]) {
            // The coder writes into the buffer, so it is finished before the buffer is moved out.
            // An unchanged layer's symbols are dropped and its entry stays empty.
            m_state->coders[i].Done();
            layers[i] = std::move(m_state->layers[i]);
        }
    }
    return layers;
}

} // namespace plenmark::las::laz
