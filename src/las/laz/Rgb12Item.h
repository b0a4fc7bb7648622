#pragma once

#include <cstdint>

#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/ItemCoder.h"

namespace plenmark::las::laz {

inline constexpr std::uint16_t kRgb12Size = 6;

// Red, green and blue (16 bits each), version 2: which of the six bytes changed, red's bytes against the
// last red, green and blue against the last value moved by red's change (a grey point codes red only).
class CRgb12Encoder : public CItemEncoder {
public:
    explicit CRgb12Encoder(CArithmeticEncoder& encoder);
    void Init(const std::uint8_t* item) override;
    void Write(const std::uint8_t* item) override;

private:
    CArithmeticEncoder& m_encoder;
    std::uint16_t m_last[3] = {};
    CArithmeticModel m_byteUsed;
    CArithmeticModel m_diff[6];
};

class CRgb12Decoder : public CItemDecoder {
public:
    explicit CRgb12Decoder(CArithmeticDecoder& decoder);
    void Init(const std::uint8_t* item) override;
    void Read(std::uint8_t* item) override;

private:
    CArithmeticDecoder& m_decoder;
    std::uint16_t m_last[3] = {};
    CArithmeticModel m_byteUsed;
    CArithmeticModel m_diff[6];
};

} // namespace plenmark::las::laz
