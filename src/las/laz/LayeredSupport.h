#pragma once

#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/ArithmeticModel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Small parts shared by the layered items.
namespace plenmark::las::laz {

// The running median of the last five values, the prediction of the next X and Y difference. Keeps the
// five sorted and alternates which end an insertion pushes out, so that the middle moves by at most one
// place per value.
class CMedian5 {
public:
    std::int32_t Get() const { return m_values[2]; }

    void Add(std::int32_t v)
    {
        auto& a = m_values;
        if (m_high) {
            if (v < a[2]) {
                a[4] = a[3];
                a[3] = a[2];
                if (v < a[0]) {
                    a[2] = a[1];
                    a[1] = a[0];
                    a[0] = v;
                } else if (v < a[1]) {
                    a[2] = a[1];
                    a[1] = v;
                } else {
                    a[2] = v;
                }
            } else {
                if (v < a[3]) {
                    a[4] = a[3];
                    a[3] = v;
                } else {
                    a[4] = v;
                }
                m_high = false;
            }
        } else {
            if (a[2] < v) {
                a[0] = a[1];
                a[1] = a[2];
                if (a[4] < v) {
                    a[2] = a[3];
                    a[3] = a[4];
                    a[4] = v;
                } else if (a[3] < v) {
                    a[2] = a[3];
                    a[3] = v;
                } else {
                    a[2] = v;
                }
            } else {
                if (a[1] < v) {
                    a[0] = a[1];
                    a[1] = v;
                } else {
                    a[0] = v;
                }
                m_high = true;
            }
        }
    }

private:
    std::array<std::int32_t, 5> m_values{};
    bool m_high = true;
};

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
