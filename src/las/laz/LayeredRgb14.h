#pragma once

#include "las/laz/LayeredItem.h"

#include <memory>

namespace plenmark::las::laz {

// The colour of formats 7 and 8 (item type 11, six bytes, one layer) and colour with near infrared of
// formats 8 and 10 (item type 12, eight bytes, a colour layer and an infrared layer). Each byte is coded
// as its change from the last colour, green and blue predicted from red's change.
inline constexpr std::size_t kRgb14Size = 6;
inline constexpr std::size_t kRgbNir14Size = 8;

class CRgb14LayeredDecoder final : public CLayeredItemDecoder {
public:
    explicit CRgb14LayeredDecoder(bool withNir);
    ~CRgb14LayeredDecoder() override;

    std::size_t RecordSize() const override;
    std::size_t LayerCount() const override;
    void Init(const std::uint8_t* first, std::uint32_t& context) override;
    void SetLayers(std::span<const std::span<const std::uint8_t>> layers) override;
    void Decode(std::uint8_t* out, std::uint32_t& context) override;

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

class CRgb14LayeredEncoder final : public CLayeredItemEncoder {
public:
    explicit CRgb14LayeredEncoder(bool withNir);
    ~CRgb14LayeredEncoder() override;

    std::size_t RecordSize() const override;
    std::size_t LayerCount() const override;
    void Init(const std::uint8_t* first, std::uint32_t& context) override;
    void Encode(const std::uint8_t* record, std::uint32_t& context) override;
    std::vector<std::vector<std::uint8_t>> Finish() override;

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

} // namespace plenmark::las::laz
