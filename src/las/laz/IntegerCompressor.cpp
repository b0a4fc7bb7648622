/*
 * Turns an integer into a wrapped correction against its prediction and codes it as a class k,
 * followed where needed by a position within that class. The constructors of both directions build
 * their models with the same helpers, so equal parameters give equal model sizes. The class of the
 * last coding stays in m_k, where callers can fetch it.
 */
#include "las/laz/IntegerCompressor.h"

#include <limits>

namespace plenmark::las::laz {

namespace {

std::vector<CArithmeticModel> BitsModels(std::uint32_t contexts, std::uint32_t corrBits, bool forDecoding)
{
    std::vector<CArithmeticModel> models;
    models.reserve(contexts);
    for (std::uint32_t i = 0; i < contexts; ++i) {
        models.emplace_back(corrBits + 1, forDecoding);
    }
    return models;
}

// Class k holds 2^k corrections, so its model has 2^k symbols up to k = bitsHigh and 2^bitsHigh
// from there on: with 8 high bits, 2, 4 and so on to 256, then 256 for each further class.
std::vector<CArithmeticModel> CorrectorModels(std::uint32_t corrBits, std::uint32_t bitsHigh,
                                              bool forDecoding)
{
    std::vector<CArithmeticModel> models;
    models.reserve(corrBits);
    for (std::uint32_t k = 1; k <= corrBits; ++k) {
        models.emplace_back(1u << (k <= bitsHigh ? k : bitsHigh), forDecoding);
    }
    return models;
}

} // namespace

CorrectorRange::CorrectorRange(std::uint32_t valueBits, std::uint32_t valueRange)
{
    if (valueRange != 0) {
        bits = 0;
        range = valueRange;
        while (valueRange != 0) {
            valueRange >>= 1;
            ++bits;
        }
        // A power of two needs one bit less: for 256 the loop counts 9 and this makes it 8, while
        // 1000 keeps its 10, with corrections from -500 to 499.
        if (range == (1u << (bits - 1))) {
            --bits;
        }
        min = -static_cast<std::int32_t>(range / 2);
        max = static_cast<std::int32_t>(static_cast<std::int64_t>(min) + range - 1);
    } else if (valueBits != 0 && valueBits < 32) {
        bits = valueBits;
        range = 1u << valueBits;
        min = -static_cast<std::int32_t>(range / 2);
        max = static_cast<std::int32_t>(static_cast<std::int64_t>(min) + range - 1);
    } else {
        bits = 32;
        range = 0;
        min = std::numeric_limits<std::int32_t>::min();
        max = std::numeric_limits<std::int32_t>::max();
    }
}

CIntegerCompressor::CIntegerCompressor(CArithmeticEncoder& encoder, std::uint32_t bits,
                                       std::uint32_t contexts, std::uint32_t bitsHigh, std::uint32_t range)
    : m_encoder(encoder), m_range(bits, range), m_bitsHigh(bitsHigh),
      m_bits(BitsModels(contexts, m_range.bits, false)),
      m_corrector(CorrectorModels(m_range.bits, bitsHigh, false))
{
}

void CIntegerCompressor::Compress(std::int32_t predicted, std::int32_t real, std::uint32_t context)
{
    // The correction wraps into [min, max]: two's complement arithmetic on 32 bits.
    std::int64_t correction = static_cast<std::int64_t>(real) - predicted;
    // One step is enough when both values lie in the range. With 16 bits, predicted 10 and real
    // 65000 differ by 64990, which becomes -546; the decoder gets -536 and adds 65536 back.
    if (correction < m_range.min) {
        correction += m_range.range;
    } else if (correction > m_range.max) {
        correction -= m_range.range;
    }
    WriteCorrector(static_cast<std::int32_t>(static_cast<std::uint32_t>(correction)), m_bits[context]);
}

void CIntegerCompressor::WriteCorrector(std::int32_t c, CArithmeticModel& bitsModel)
{
    // k: the bits of |c| for c <= 0, of c - 1 for c > 0, so that classes are [-(2^k-1), -2^(k-1)] and
    // [2^(k-1)+1, 2^k].
    std::uint32_t c1 = c <= 0 ? static_cast<std::uint32_t>(0) - static_cast<std::uint32_t>(c)
                              : static_cast<std::uint32_t>(c) - 1;
    m_k = 0;
    while (c1 != 0) {
        c1 >>= 1;
        ++m_k;
    }
    m_encoder.EncodeSymbol(bitsModel, m_k);
    if (m_k == 0) {
        m_encoder.EncodeBit(m_corrector0, static_cast<std::uint32_t>(c));
        return;
    }
    // Only -2^31 has class 32, so k alone identifies it, and a shift by 32 below would be
    // undefined.
    if (m_k >= 32) {
        return;
    }
    // Maps the class onto 0..2^k-1, negatives first: for k = 3, -5 gives 2 and 6 gives 5.
    std::uint32_t value =
        c < 0 ? static_cast<std::uint32_t>(c) + ((1u << m_k) - 1) : static_cast<std::uint32_t>(c) - 1;
    if (m_k <= m_bitsHigh) {
        m_encoder.EncodeSymbol(m_corrector[m_k - 1], value);
    } else {
        // With k = 12, 8 high bits and c = 3000, the value 2999 splits into symbol 187 and 4 raw
        // bits holding 7.
        const std::uint32_t lowBits = m_k - m_bitsHigh;
        const std::uint32_t low = value & ((1u << lowBits) - 1);
        value >>= lowBits;
        m_encoder.EncodeSymbol(m_corrector[m_k - 1], value);
        m_encoder.WriteBits(lowBits, low);
    }
}

CIntegerDecompressor::CIntegerDecompressor(CArithmeticDecoder& decoder, std::uint32_t bits,
                                           std::uint32_t contexts, std::uint32_t bitsHigh,
                                           std::uint32_t range)
    : m_decoder(decoder), m_range(bits, range), m_bitsHigh(bitsHigh),
      m_bits(BitsModels(contexts, m_range.bits, true)),
      m_corrector(CorrectorModels(m_range.bits, bitsHigh, true))
{
}

} // namespace plenmark::las::laz
