#include "las/laz/ArithmeticDecoder.h"

#include "las/CLasException.h"

namespace plenmark::las::laz {

std::uint8_t CArithmeticDecoder::NextByte()
{
    if (m_position >= m_bytes.size()) {
        throw CLasException(kReadLazCoderOverrunError, "byte " + Digits(m_position + 1) + " asked for, " +
                                                           Digits(m_bytes.size()) + " there");
    }
    return m_bytes[m_position++];
}

void CArithmeticDecoder::Init()
{
    m_length = kCoderMaxLength;
    // The most significant byte comes first, as the encoder emits the top byte of its base.
    m_value = static_cast<std::uint32_t>(NextByte()) << 24;
    m_value |= static_cast<std::uint32_t>(NextByte()) << 16;
    m_value |= static_cast<std::uint32_t>(NextByte()) << 8;
    m_value |= static_cast<std::uint32_t>(NextByte());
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
    // A length of at least 2^24 shifted by 19 still leaves 32. Wider reads are split, low 16 bits
    // first, so 32 bits become 16 and 16 and the recursion goes one level deep.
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
