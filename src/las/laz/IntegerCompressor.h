#pragma once

#include <cstdint>
#include <vector>

#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/ArithmeticModel.h"

namespace plenmark::las::laz {

// The range of corrections (real - predicted, wrapped into the value range) of an integer coder.
struct CorrectorRange {
    // bits: the width of the values (1..32, 32 when 0 or >= 32); range, when not 0, a value range that
    // is not a power of two and overrides bits.
    CorrectorRange(std::uint32_t bits, std::uint32_t range);

    std::uint32_t bits = 0;
    std::uint32_t range = 0; // 0 for the full 32-bit range
    std::int32_t min = 0;
    std::int32_t max = 0;
};

// Codes an integer as the correction of a prediction: first its magnitude class k (the number of bits of
// the correction) with one symbol model per context, then the correction within its class with one model
// per k (of at most 2^bitsHigh symbols, the low bits beyond that raw). Mirror of CIntegerDecompressor.
class CIntegerCompressor {
public:
    CIntegerCompressor(CArithmeticEncoder& encoder, std::uint32_t bits = 16, std::uint32_t contexts = 1,
                       std::uint32_t bitsHigh = 8, std::uint32_t range = 0);

    void Compress(std::int32_t predicted, std::int32_t real, std::uint32_t context = 0);
    // The magnitude class of the last coded correction; items use it as context for their next value.
    std::uint32_t GetK() const { return m_k; }

private:
    void WriteCorrector(std::int32_t correction, CArithmeticModel& bitsModel);

    CArithmeticEncoder& m_encoder;
    CorrectorRange m_range;
    std::uint32_t m_bitsHigh;
    std::uint32_t m_k = 0;
    std::vector<CArithmeticModel> m_bits;
    CArithmeticBitModel m_corrector0;
    std::vector<CArithmeticModel> m_corrector; // index k - 1 for k in 1..bits
};

class CIntegerDecompressor {
public:
    CIntegerDecompressor(CArithmeticDecoder& decoder, std::uint32_t bits = 16, std::uint32_t contexts = 1,
                         std::uint32_t bitsHigh = 8, std::uint32_t range = 0);

    std::int32_t Decompress(std::int32_t predicted, std::uint32_t context = 0);
    std::uint32_t GetK() const { return m_k; }

private:
    std::int32_t ReadCorrector(CArithmeticModel& bitsModel);

    CArithmeticDecoder& m_decoder;
    CorrectorRange m_range;
    std::uint32_t m_bitsHigh;
    std::uint32_t m_k = 0;
    std::vector<CArithmeticModel> m_bits;
    CArithmeticBitModel m_corrector0;
    std::vector<CArithmeticModel> m_corrector;
};

inline std::int32_t CIntegerDecompressor::Decompress(std::int32_t predicted, std::uint32_t context)
{
    std::int64_t real = static_cast<std::int64_t>(predicted) + ReadCorrector(m_bits[context]);
    if (m_range.range != 0) {
        if (real < 0) {
            real += m_range.range;
        } else if (real >= static_cast<std::int64_t>(m_range.range)) {
            real -= m_range.range;
        }
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(real));
}

inline std::int32_t CIntegerDecompressor::ReadCorrector(CArithmeticModel& bitsModel)
{
    m_k = m_decoder.DecodeSymbol(bitsModel);
    if (m_k == 0) {
        return static_cast<std::int32_t>(m_decoder.DecodeBit(m_corrector0));
    }
    if (m_k >= 32) {
        return m_range.min;
    }
    std::uint32_t value;
    if (m_k <= m_bitsHigh) {
        value = m_decoder.DecodeSymbol(m_corrector[m_k - 1]);
    } else {
        const std::uint32_t lowBits = m_k - m_bitsHigh;
        value = m_decoder.DecodeSymbol(m_corrector[m_k - 1]);
        value = (value << lowBits) | (m_decoder.ReadBits(lowBits) & ((1u << lowBits) - 1));
    }
    // Back from [0, 2^k - 1] to the class's two halves.
    if (value >= (1u << (m_k - 1))) {
        return static_cast<std::int32_t>(value + 1);
    }
    return static_cast<std::int32_t>(value - ((1u << m_k) - 1));
}

} // namespace plenmark::las::laz
