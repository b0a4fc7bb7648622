#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticModel.h"

namespace plenmark::las::laz {

// Writes symbols and raw bits as one arithmetic-coded stream, appended to a byte vector. Init starts a
// stream at the vector's end, Done ends it; CArithmeticDecoder reads it back exactly to its last byte.
class CArithmeticEncoder {
public:
    explicit CArithmeticEncoder(std::vector<std::uint8_t>& out) : m_out(out) {}

    void Init();
    // Writes the final bytes; the stream then has exactly the length the decoder consumes.
    void Done();

    void EncodeBit(CArithmeticBitModel& model, std::uint32_t bit)
    {
        const std::uint32_t x = model.m_bit0Prob * (m_length >> kBitModelLengthShift);
        if (bit == 0) {
            m_length = x;
            ++model.m_bit0Count;
        } else {
            const std::uint32_t initBase = m_base;
            m_base += x;
            m_length -= x;
            if (initBase > m_base) {
                PropagateCarry();
            }
        }
        if (m_length < kCoderMinLength) {
            Renormalize();
        }
        if (--model.m_bitsUntilUpdate == 0) {
            model.Update();
        }
    }

    // symbol < model.Symbols().
    void EncodeSymbol(CArithmeticModel& model, std::uint32_t symbol);

    void WriteBit(std::uint32_t bit);
    // bits in 1..32, value < 2^bits.
    void WriteBits(std::uint32_t bits, std::uint32_t value);
    void WriteByte(std::uint8_t value);
    void WriteShort(std::uint16_t value);
    void WriteInt(std::uint32_t value);
    void WriteInt64(std::uint64_t value);

private:
    void PropagateCarry();
    void Renormalize()
    {
        do {
            m_out.push_back(static_cast<std::uint8_t>(m_base >> 24));
            m_base <<= 8;
            m_length <<= 8;
        } while (m_length < kCoderMinLength);
    }

    std::vector<std::uint8_t>& m_out;
    std::size_t m_start = 0;
    std::uint32_t m_base = 0;
    std::uint32_t m_length = kCoderMaxLength;
};

} // namespace plenmark::las::laz
