#include "las/laz/ArithmeticDecoder.h"

#include "las/CLasException.h"

namespace plenmark::las::laz {

std::uint8_t CArithmeticDecoder::NextByte()
{
    if (m_position >= m_bytes.size()) {
        throw CLasException(kReadLazCoderOverrunError);
    }
    return m_bytes[m_position++];
}

void CArithmeticDecoder::Init()
{
    m_length = kCoderMaxLength;
    m_value = static_cast<std::uint32_t>(NextByte()) << 24;
    m_value |= static_cast<std::uint32_t>(NextByte()) << 16;
    m_value |= static_cast<std::uint32_t>(NextByte()) << 8;
    m_value |= static_cast<std::uint32_t>(NextByte());
}

std::uint32_t CArithmeticDecoder::DecodeSymbol(CArithmeticModel& model)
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
        while (n > symbol + 1) {
            const std::uint32_t k = (symbol + n) >> 1;
            if (model.m_distribution[k] > dv) {
                n = k;
            } else {
                symbol = k;
            }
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
            if (z > m_value) {
                n = k;
                y = z;
            } else {
                symbol = k;
                x = z;
            }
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

std::uint32_t CArithmeticDecoder::ReadBit()
{
    m_length >>= 1;
    const std::uint32_t bit = m_value / m_length;
    m_value -= m_length * bit;
    if (m_length < kCoderMinLength) {
        Renormalize();
    }
    return bit;
}

std::uint32_t CArithmeticDecoder::ReadBits(std::uint32_t bits)
{
    if (bits > 19) {
        const std::uint32_t low = ReadShort();
        const std::uint32_t high = ReadBits(bits - 16) << 16;
        return high | low;
    }
    m_length >>= bits;
    const std::uint32_t value = m_value / m_length;
    m_value -= m_length * value;
    if (m_length < kCoderMinLength) {
        Renormalize();
    }
    return value;
}

std::uint8_t CArithmeticDecoder::ReadByte()
{
    m_length >>= 8;
    const std::uint32_t value = m_value / m_length;
    m_value -= m_length * value;
    if (m_length < kCoderMinLength) {
        Renormalize();
    }
    return static_cast<std::uint8_t>(value);
}

std::uint16_t CArithmeticDecoder::ReadShort()
{
    m_length >>= 16;
    const std::uint32_t value = m_value / m_length;
    m_value -= m_length * value;
    if (m_length < kCoderMinLength) {
        Renormalize();
    }
    return static_cast<std::uint16_t>(value);
}

std::uint32_t CArithmeticDecoder::ReadInt()
{
    const std::uint32_t low = ReadShort();
    const std::uint32_t high = ReadShort();
    return (high << 16) | low;
}

std::uint64_t CArithmeticDecoder::ReadInt64()
{
    const std::uint64_t low = ReadInt();
    const std::uint64_t high = ReadInt();
    return (high << 32) | low;
}

} // namespace plenmark::las::laz
