#pragma once

#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/ArithmeticModel.h"
#include "las/laz/ItemCoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Small parts shared by the layered items.
namespace plenmark::las::laz {

// A symbol model created the first time its context is met, as most contexts of a chunk never are.
class CLazyModel {
public:
    CArithmeticModel& Get(std::uint32_t symbols, bool forDecoding)
    {
        if (!m_model) {
            m_model.emplace(symbols, forDecoding);
        }
        return *m_model;
    }

private:
    std::optional<CArithmeticModel> m_model;
};

inline std::vector<CArithmeticModel> MakeModels(std::size_t count, std::uint32_t symbols, bool forDecoding)
{
    std::vector<CArithmeticModel> models;
    models.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        models.emplace_back(symbols, forDecoding);
    }
    return models;
}

// N decoders of empty ranges, each replaced by its layer's decoder once the layers are known; the
// items' integer coders hold references to them, so they never move.
template <std::size_t N> std::array<CArithmeticDecoder, N> MakeDecoders()
{
    return [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        return std::array<CArithmeticDecoder, N>{((void)I, CArithmeticDecoder({}))...};
    }
    (std::make_index_sequence<N>{});
}

// One encoder per layer buffer.
template <std::size_t N>
std::array<CArithmeticEncoder, N> MakeEncoders(std::array<std::vector<std::uint8_t>, N>& layers)
{
    return [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        return std::array<CArithmeticEncoder, N>{CArithmeticEncoder(layers[I])...};
    }
    (std::make_index_sequence<N>{});
}

} // namespace plenmark::las::laz
