#pragma once

#include "las/laz/LayeredItem.h"

#include <memory>

namespace plenmark::las::laz {

// The 30-byte point of formats 6 to 10 (item type 10, version 3) in nine layers: scanner channel,
// returns and X/Y; Z; classification; flags; intensity; scan angle; user data; point source; GPS time.
// Each scanner channel has its own last point, models and integer coders.
inline constexpr std::size_t kPoint14Size = 30;
inline constexpr std::size_t kPoint14LayerCount = 9;

class CPoint14LayeredDecoder final : public CLayeredItemDecoder {
public:
    CPoint14LayeredDecoder();
    ~CPoint14LayeredDecoder() override;

    std::size_t RecordSize() const override { return kPoint14Size; }
    std::size_t LayerCount() const override { return kPoint14LayerCount; }
    void Init(const std::uint8_t* first, std::uint32_t& context) override;
    void SetLayers(std::span<const std::span<const std::uint8_t>> layers) override;
    void Decode(std::uint8_t* out, std::uint32_t& context) override;

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

class CPoint14LayeredEncoder final : public CLayeredItemEncoder {
public:
    CPoint14LayeredEncoder();
    ~CPoint14LayeredEncoder() override;

    std::size_t RecordSize() const override { return kPoint14Size; }
    std::size_t LayerCount() const override { return kPoint14LayerCount; }
    void Init(const std::uint8_t* first, std::uint32_t& context) override;
    void Encode(const std::uint8_t* record, std::uint32_t& context) override;
    std::vector<std::vector<std::uint8_t>> Finish() override;

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

} // namespace plenmark::las::laz
