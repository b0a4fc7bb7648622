#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "las/laz/ArithmeticModel.h"

namespace plenmark::las::laz {

inline constexpr std::uint32_t kCoderMinLength = 0x01000000u;
inline constexpr std::uint32_t kCoderMaxLength = 0xFFFFFFFFu;

// Reads the symbols and raw bits that CArithmeticEncoder wrote, from a byte range it never reads past:
// a decode that needs a byte beyond the range throws CLasException(kReadLazCoderOverrunError). The
// decoder of a complete stream stops exactly at the stream's last byte.
class CArithmeticDecoder {
public:
    explicit CArithmeticDecoder(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // Reads the first four bytes; call once before the first decode.
    void Init();

    std::uint32_t DecodeBit(CArithmeticBitModel& model)
    {
        const std::uint32_t x = model.m_bit0Prob * (m_length >> kBitModelLengthShift);
        std::uint32_t bit;
        if (m_value < x) {
            bit = 0;
            m_length = x;
            ++model.m_bit0Count;
        } else {
            bit = 1;
            m_value -= x;
            m_length -= x;
        }
        if (m_length < kCoderMinLength) {
            Renormalize();
        }
        if (--model.m_bitsUntilUpdate == 0) {
            model.Update();
        }
        return bit;
    }

    std::uint32_t DecodeSymbol(CArithmeticModel& model);

    std::uint32_t ReadBit();
    // bits in 1..32.
    std::uint32_t ReadBits(std::uint32_t bits);
    std::uint8_t ReadByte();
    std::uint16_t ReadShort();
    std::uint32_t ReadInt();
    std::uint64_t ReadInt64();

    // Bytes of the range consumed so far.
    std::size_t Position() const { return m_position; }

private:
    std::uint8_t NextByte();
    void Renormalize()
    {
        do {
            m_value = (m_value << 8) | NextByte();
            m_length <<= 8;
        } while (m_length < kCoderMinLength);
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
    std::uint32_t m_value = 0;
    std::uint32_t m_length = kCoderMaxLength;
};

inline std::uint32_t CArithmeticDecoder::DecodeSymbol(CArithmeticModel& model)
{
    std::uint32_t symbol;
    std::uint32_t x;
    std::uint32_t y = m_length;
    if (!model.m_decoderTable.empty()) {
        m_length >>= kSymbolModelLengthShift;
        const std::uint32_t dv = m_value / m_length;
        const std::uint32_t t = dv >> model.m_tableShift;
        // The table bounds the bisection; a damaged stream may give any dv, so both ends are clamped.
        symbol = model.m_decoderTable[t < model.m_tableSize + 1 ? t : model.m_tableSize];
        std::uint32_t n =
            model.m_decoderTable[t + 1 < model.m_tableSize + 2 ? t + 1 : model.m_tableSize + 1] + 1;
        if (n > model.m_symbols) {
            n = model.m_symbols;
        }
        // Written without branches: the halving steps depend on the data and would mispredict.
        while (n > symbol + 1) {
            const std::uint32_t k = (symbol + n) >> 1;
            const bool above = model.m_distribution[k] > dv;
            n = above ? k : n;
            symbol = above ? symbol : k;
        }
        x = model.m_distribution[symbol] * m_length;
        if (symbol != model.m_lastSymbol) {
            y = model.m_distribution[symbol + 1] * m_length;
        }
    } else {
        x = 0;
        symbol = 0;
        m_length >>= kSymbolModelLengthShift;
        std::uint32_t n = model.m_symbols;
        std::uint32_t k = n >> 1;
        do {
            const std::uint32_t z = m_length * model.m_distribution[k];
            const bool above = z > m_value;
            n = above ? k : n;
            y = above ? z : y;
            symbol = above ? symbol : k;
            x = above ? x : z;
        } while ((k = (symbol + n) >> 1) != symbol);
    }
    m_value -= x;
    m_length = y - x;
    if (m_length < kCoderMinLength) {
        Renormalize();
    }
    ++model.m_symbolCount[symbol];
    if (--model.m_symbolsUntilUpdate == 0) {
        model.Update();
    }
    return symbol;
}

} // namespace plenmark::las::laz
