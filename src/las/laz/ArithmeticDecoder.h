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

} // namespace plenmark::las::laz
