#pragma once

#include "las/laz/LayeredItem.h"

#include <memory>

namespace plenmark::las::laz {

// The extra bytes of a record (item type 14): each byte in its own layer, coded as its change from the
// last record's byte.
class CByte14LayeredDecoder final : public CLayeredItemDecoder {
public:
    explicit CByte14LayeredDecoder(std::size_t size);
    ~CByte14LayeredDecoder() override;

    std::size_t RecordSize() const override;
    std::size_t LayerCount() const override;
    void Init(const std::uint8_t* first, std::uint32_t& context) override;
    void SetLayers(std::span<const std::span<const std::uint8_t>> layers) override;
    void Decode(std::uint8_t* out, std::uint32_t& context) override;

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

class CByte14LayeredEncoder final : public CLayeredItemEncoder {
public:
    explicit CByte14LayeredEncoder(std::size_t size);
    ~CByte14LayeredEncoder() override;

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
