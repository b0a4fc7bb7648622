#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plenmark::las::laz {

// One item of a layered chunk seen from the chunk driver: the item keeps its own state per scanner channel
// and splits its fields into layers that are stored, and may be skipped, separately. The context passed
// from item to item is the scanner channel the point item announces; the point item sets it on the first
// record and whenever the channel changes, and it is 0 on every other record (the other writer's wire
// format; its other items switch their state accordingly).
class CLayeredItemDecoder {
public:
    virtual ~CLayeredItemDecoder() = default;

    virtual std::size_t RecordSize() const = 0;
    virtual std::size_t LayerCount() const = 0;
    // Starts the chunk from its first record, stored as is.
    virtual void Init(const std::uint8_t* first, std::uint32_t& context) = 0;
    // The chunk's layers of this item in stored order; an empty layer leaves its fields at their last
    // value, as its writer dropped it because they never changed.
    virtual void SetLayers(std::span<const std::span<const std::uint8_t>> layers) = 0;
    virtual void Decode(std::uint8_t* out, std::uint32_t& context) = 0;
};

class CLayeredItemEncoder {
public:
    virtual ~CLayeredItemEncoder() = default;

    virtual std::size_t RecordSize() const = 0;
    virtual std::size_t LayerCount() const = 0;
    virtual void Init(const std::uint8_t* first, std::uint32_t& context) = 0;
    virtual void Encode(const std::uint8_t* record, std::uint32_t& context) = 0;
    // Closes the coders and answers the layers in stored order; a layer whose fields never changed is
    // empty.
    virtual std::vector<std::vector<std::uint8_t>> Finish() = 0;
};

// The scanner channels a layered item keeps apart.
inline constexpr std::uint32_t kLayeredContextCount = 4;

} // namespace plenmark::las::laz
