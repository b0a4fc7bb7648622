#include "las/laz/LayeredWavePacket14.h"

#include "las/laz/WavePacket13Item.h"

#include <array>
#include <optional>

namespace plenmark::las::laz {
namespace {

// The per-channel coders of both directions, each bound to the item's one layer coder. As with the
// colour, a switch to a channel seen before codes against the last packet of the channel left, with the
// new channel's models; a new channel starts from the last packet.
template <typename Coder, typename LayerCoder> struct WaveChannels {
    explicit WaveChannels(LayerCoder& layer) : layer(layer) {}

    void Start(const WavePacket13Fields& first, std::uint32_t context)
    {
        coders[context].emplace(layer);
        last[context] = first;
        current = context;
    }

    // The packet the next record is coded against.
    WavePacket13Fields& Switch(std::uint32_t context)
    {
        WavePacket13Fields* previous = &last[current];
        if (context != current) {
            current = context;
            if (!coders[context]) {
                coders[context].emplace(layer);
                last[context] = *previous;
                previous = &last[context];
            }
        }
        return *previous;
    }

    Coder& Current() { return *coders[current]; }

    LayerCoder& layer;
    std::array<std::optional<Coder>, kLayeredContextCount> coders;
    std::array<WavePacket13Fields, kLayeredContextCount> last{};
    std::uint32_t current = 0;
};

} // namespace

struct CWavePacket14LayeredDecoder::CState {
    CState() : channels(coder) {}

    CArithmeticDecoder coder{{}}; // replaced in place by the layer's decoder: the channels refer to it
    bool present = false;
    WaveChannels<CWavePacket13Decoder, CArithmeticDecoder> channels;
};

CWavePacket14LayeredDecoder::CWavePacket14LayeredDecoder() : m_state(std::make_unique<CState>()) {}
CWavePacket14LayeredDecoder::~CWavePacket14LayeredDecoder() = default;

void CWavePacket14LayeredDecoder::Init(const std::uint8_t* first, std::uint32_t& context)
{
    m_state->channels.Start(WavePacket13Fields::Load(first), context);
}

void CWavePacket14LayeredDecoder::SetLayers(std::span<const std::span<const std::uint8_t>> layers)
{
    m_state->present = !layers[0].empty();
    m_state->coder = CArithmeticDecoder(layers[0]);
    if (m_state->present) {
        m_state->coder.Init();
    }
}

void CWavePacket14LayeredDecoder::Decode(std::uint8_t* out, std::uint32_t& context)
{
    CState& state = *m_state;
    WavePacket13Fields& last = state.channels.Switch(context);
    if (state.present) {
        last = state.channels.Current().Read(last);
    }
    last.Store(out);
}

struct CWavePacket14LayeredEncoder::CState {
    CState() : coder(layer), channels(coder) {}

    std::vector<std::uint8_t> layer;
    CArithmeticEncoder coder;
    bool changed = false;
    WaveChannels<CWavePacket13Encoder, CArithmeticEncoder> channels;
};

CWavePacket14LayeredEncoder::CWavePacket14LayeredEncoder() : m_state(std::make_unique<CState>()) {}
CWavePacket14LayeredEncoder::~CWavePacket14LayeredEncoder() = default;

void CWavePacket14LayeredEncoder::Init(const std::uint8_t* first, std::uint32_t& context)
{
    m_state->coder.Init();
    m_state->channels.Start(WavePacket13Fields::Load(first), context);
}

void CWavePacket14LayeredEncoder::Encode(const std::uint8_t* record, std::uint32_t& context)
{
    CState& state = *m_state;
    const WavePacket13Fields packet = WavePacket13Fields::Load(record);
    WavePacket13Fields& last = state.channels.Switch(context);
    state.channels.Current().Write(last, packet);
    // Compared field by field as integers, so a float's sign of zero or NaN payload counts as a change.
    state.changed |= !(packet == last);
    last = packet;
}

std::vector<std::vector<std::uint8_t>> CWavePacket14LayeredEncoder::Finish()
{
    std::vector<std::vector<std::uint8_t>> layers(1);
    if (m_state->changed) {
        m_state->coder.Done();
        layers[0] = std::move(m_state->layer);
    }
    return layers;
}

} // namespace plenmark::las::laz
