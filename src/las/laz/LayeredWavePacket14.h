#pragma once

#include "las/laz/LayeredItem.h"

#include <memory>

namespace plenmark::las::laz {

// The wave packet of formats 9 and 10 (item type 13, version 3, 29 bytes) in one layer: the fields of
// the point-wise wave packet coder, with that coder's models and running state kept per scanner channel.
inline constexpr std::size_t kWavePacket14Size = 29;

class CWavePacket14LayeredDecoder final : public CLayeredItemDecoder {
public:
    CWavePacket14LayeredDecoder();
    ~CWavePacket14LayeredDecoder() override;

    std::size_t RecordSize() const override { return kWavePacket14Size; }
    std::size_t LayerCount() const override { return 1; }
    void Init(const std::uint8_t* first, std::uint32_t& context) override;
    void SetLayers(std::span<const std::span<const std::uint8_t>> layers) override;
    void Decode(std::uint8_t* out, std::uint32_t& context) override;

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

class CWavePacket14LayeredEncoder final : public CLayeredItemEncoder {
public:
    CWavePacket14LayeredEncoder();
    ~CWavePacket14LayeredEncoder() override;

    std::size_t RecordSize() const override { return kWavePacket14Size; }
    std::size_t LayerCount() const override { return 1; }
    void Init(const std::uint8_t* first, std::uint32_t& context) override;
    void Encode(const std::uint8_t* record, std::uint32_t& context) override;
    std::vector<std::vector<std::uint8_t>> Finish() override;

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

} // namespace plenmark::las::laz
