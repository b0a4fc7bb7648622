/*
 * Codes the extra bytes of a record with one arithmetic coder and one layer per byte position,
 * each byte as its change modulo 256. ByteChannels picks the models and the reference bytes for
 * both directions, which keeps them in step. The decoder needs Init, then SetLayers, then Decode
 * for each further record; the encoder needs Init, then Encode for each further record, then
 * Finish. A layer whose byte does not change is left empty, and the decoder then repeats the byte
 * it holds.
 */
#include "las/laz/LayeredByte14.h"

#include "las/laz/LayeredSupport.h"

#include <algorithm>
#include <array>
#include <deque>

namespace plenmark::las::laz {
namespace {

// The per-channel models and last bytes of both directions. As with the colour, a switch to a channel
// seen before keeps coding against the last bytes of the channel left, with the new channel's models.
struct ByteChannels {
    ByteChannels(std::size_t size, bool forDecoding) : size(size), forDecoding(forDecoding) {}

    void Start(const std::uint8_t* first, std::uint32_t context)
    {
        models[context] = MakeModels(size, 256, forDecoding);
        last[context].assign(first, first + size);
        current = context;
    }

    // The caller must update the returned bytes in place, whichever channel they belong to. Going
    // from 0 to a new channel 1 copies 0's bytes into 1; going back to 0 returns 1's bytes with
    // 0's models, and a further record in 0 uses 0's own older bytes again. Changing this in one
    // direction only would break decoding.
    std::vector<std::uint8_t>& Switch(std::uint32_t context)
    {
        std::vector<std::uint8_t>* previous = &last[current];
        if (context != current) {
            current = context;
            if (models[context].empty()) {
                models[context] = MakeModels(size, 256, forDecoding);
                last[context] = *previous;
                previous = &last[context];
            }
        }
        return *previous;
    }

    std::size_t size;
    bool forDecoding;
    std::array<std::vector<CArithmeticModel>, kLayeredContextCount> models;
    std::array<std::vector<std::uint8_t>, kLayeredContextCount> last;
    std::uint32_t current = 0;
};

} // namespace

struct CByte14LayeredDecoder::CState {
    explicit CState(std::size_t size) : channels(size, true) {}

    std::deque<CArithmeticDecoder> coders; // a deque: the decoders never move once made
    std::vector<bool> present;
    ByteChannels channels;
};

CByte14LayeredDecoder::CByte14LayeredDecoder(std::size_t size) : m_state(std::make_unique<CState>(size)) {}
CByte14LayeredDecoder::~CByte14LayeredDecoder() = default;

std::size_t CByte14LayeredDecoder::RecordSize() const { return m_state->channels.size; }
std::size_t CByte14LayeredDecoder::LayerCount() const { return m_state->channels.size; }

void CByte14LayeredDecoder::Init(const std::uint8_t* first, std::uint32_t& context)
{
    m_state->channels.Start(first, context);
}

void CByte14LayeredDecoder::SetLayers(std::span<const std::span<const std::uint8_t>> layers)
{
    CState& state = *m_state;
    state.coders.clear();
    state.present.assign(LayerCount(), false);
    for (std::size_t i = 0; i < LayerCount(); ++i) {
        // An empty layer gets a coder too, so that index i stays the byte position; that coder is
        // not initialised and Decode skips it.
        state.coders.emplace_back(layers[i]);
        state.present[i] = !layers[i].empty();
        if (state.present[i]) {
            state.coders.back().Init();
        }
    }
}

void CByte14LayeredDecoder::Decode(std::uint8_t* out, std::uint32_t& context)
{
    CState& state = *m_state;
    std::vector<std::uint8_t>& last = state.channels.Switch(context);
    // Taken after Switch, which sets current.
    std::vector<CArithmeticModel>& models = state.channels.models[state.channels.current];
    for (std::size_t i = 0; i < last.size(); ++i) {
        if (state.present[i]) {
            // The cast wraps: 250 plus symbol 10 gives 4.
            last[i] = static_cast<std::uint8_t>(last[i] + state.coders[i].DecodeSymbol(models[i]));
        }
    }
    std::copy(last.begin(), last.end(), out);
}

struct CByte14LayeredEncoder::CState {
    explicit CState(std::size_t size) : layers(size), changed(size, false), channels(size, false)
    {
        for (std::vector<std::uint8_t>& layer : layers) {
            coders.emplace_back(layer);
        }
    }

    std::vector<std::vector<std::uint8_t>> layers; // never resized: the encoders refer to them
    std::deque<CArithmeticEncoder> coders;
    std::vector<bool> changed;
    ByteChannels channels;
};

CByte14LayeredEncoder::CByte14LayeredEncoder(std::size_t size) : m_state(std::make_unique<CState>(size)) {}
CByte14LayeredEncoder::~CByte14LayeredEncoder() = default;

std::size_t CByte14LayeredEncoder::RecordSize() const { return m_state->channels.size; }
std::size_t CByte14LayeredEncoder::LayerCount() const { return m_state->channels.size; }

void CByte14LayeredEncoder::Init(const std::uint8_t* first, std::uint32_t& context)
{
    for (CArithmeticEncoder& coder : m_state->coders) {
        coder.Init();
    }
    m_state->channels.Start(first, context);
}

void CByte14LayeredEncoder::Encode(const std::uint8_t* record, std::uint32_t& context)
{
    CState& state = *m_state;
    std::vector<std::uint8_t>& last = state.channels.Switch(context);
    std::vector<CArithmeticModel>& models = state.channels.models[state.channels.current];
    for (std::size_t i = 0; i < last.size(); ++i) {
        // An unchanged byte is coded as 0 as well, because the decoder reads a symbol for every
        // record once the layer is present.
        state.coders[i].EncodeSymbol(models[i], static_cast<std::uint8_t>(record[i] - last[i]));
        if (record[i] != last[i]) {
            state.changed[i] = true;
            last[i] = record[i];
        }
    }
}

std::vector<std::vector<std::uint8_t>> CByte14LayeredEncoder::Finish()
{
    CState& state = *m_state;
    std::vector<std::vector<std::uint8_t>> layers(LayerCount());
    for (std::size_t i = 0; i < LayerCount(); ++i) {
        // A layer of nothing but zeros is left empty here. Done runs before the bytes are moved
        // out, since the coder refers to that vector.
        if (state.changed[i]) {
            state.coders[i].Done();
            layers[i] = std::move(state.layers[i]);
        }
    }
    return layers;
}

} // namespace plenmark::las::laz
