/*
 * Narrows an interval, given by m_base and m_length, for each symbol or raw value and emits the
 * base's top byte whenever the length falls below kCoderMinLength. Adding to the 32-bit base may
 * wrap; the wrap is a carry that must go into bytes already written, before Renormalize emits
 * more. Init must precede the first write and Done must follow the last.
 */
#include "las/laz/ArithmeticEncoder.h"

namespace plenmark::las::laz {

void CArithmeticEncoder::Init()
{
    // Marks where this stream begins, so that a carry cannot change bytes already in the vector.
    m_start = m_out.size();
    m_base = 0;
    m_length = kCoderMaxLength;
}

void CArithmeticEncoder::Done()
{
    const std::uint32_t initBase = m_base;
    bool anotherByte = true;
    // Both cases add four bytes, matching the four the decoder reads ahead in Init. A long
    // interval renormalizes by one byte and gets three zeros; a short one, left with length 2^15,
    // renormalizes by two and gets two zeros.
    if (m_length > 2 * kCoderMinLength) {
        m_base += kCoderMinLength;
        m_length = kCoderMinLength >> 1;
    } else {
        m_base += kCoderMinLength >> 1;
        m_length = kCoderMinLength >> 9;
        anotherByte = false;
    }
    if (initBase > m_base) {
        PropagateCarry();
    }
    Renormalize();
    // The decoder reads four bytes ahead; these keep it inside the stream.
    m_out.push_back(0);
    m_out.push_back(0);
    if (anotherByte) {
        m_out.push_back(0);
    }
}

void CArithmeticEncoder::PropagateCarry()
{
    // The interval never starts above 1, so a carry always stops inside this stream.
    std::size_t p = m_out.size();
    // A carry turns trailing FF bytes into 00 and increments the byte before them: 12 FF FF
    // becomes 13 00 00.
    while (p > m_start && m_out[p - 1] == 0xFF) {
        m_out[--p] = 0;
    }
    if (p > m_start) {
        ++m_out[p - 1];
    }
}

void CArithmeticEncoder::EncodeSymbol(CArithmeticModel& model, std::uint32_t symbol)
{
    const std::uint32_t initBase = m_base;
    // The last symbol has no following distribution entry to bound it, so it takes the rest of the
    // interval, including what the shift rounds off.
    if (symbol == model.m_lastSymbol) {
        const std::uint32_t x = model.m_distribution[symbol] * (m_length >> kSymbolModelLengthShift);
        m_base += x;
        m_length -= x;
    } else {
        m_length >>= kSymbolModelLengthShift;
        const std::uint32_t x = model.m_distribution[symbol] * m_length;
        m_base += x;
        m_length = model.m_distribution[symbol + 1] * m_length - x;
    }
    if (initBase > m_base) {
        PropagateCarry();
    }
    if (m_length < kCoderMinLength) {
        Renormalize();
    }
    ++model.m_symbolCount[symbol];
    if (--model.m_symbolsUntilUpdate == 0) {
        model.Update();
    }
}

void CArithmeticEncoder::WriteBit(std::uint32_t bit)
{
    const std::uint32_t initBase = m_base;
    m_length >>= 1;
    m_base += bit * m_length;
    if (initBase > m_base) {
        PropagateCarry();
    }
    if (m_length < kCoderMinLength) {
        Renormalize();
    }
}

void CArithmeticEncoder::WriteBits(std::uint32_t bits, std::uint32_t value)
{
    // The low 16 bits go first, the order in which ReadBits takes them back; at most 16 bits then
    // remain.
    if (bits > 19) {
        WriteShort(static_cast<std::uint16_t>(value & 0xFFFFu));
        value >>= 16;
        bits -= 16;
    }
    const std::uint32_t initBase = m_base;
    m_length >>= bits;
    m_base += value * m_length;
    if (initBase > m_base) {
        PropagateCarry();
    }
    if (m_length < kCoderMinLength) {
        Renormalize();
    }
}

void CArithmeticEncoder::WriteByte(std::uint8_t value) { WriteBits(8, value); }

void CArithmeticEncoder::WriteShort(std::uint16_t value) { WriteBits(16, value); }

void CArithmeticEncoder::WriteInt(std::uint32_t value)
{
    WriteShort(static_cast<std::uint16_t>(value & 0xFFFFu));
    WriteShort(static_cast<std::uint16_t>(value >> 16));
}

void CArithmeticEncoder::WriteInt64(std::uint64_t value)
{
    WriteInt(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
    WriteInt(static_cast<std::uint32_t>(value >> 32));
}

} // namespace plenmark::las::laz
