#pragma once

#include <cstdint>

#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/IntegerCompressor.h"
#include "las/laz/ItemCoder.h"

namespace plenmark::las::laz {

inline constexpr std::uint16_t kWavePacket13Size = 29;

// The wave packet fields of formats 4 and 5, version 1 (the only one): descriptor index, the offset as
// unchanged / after the last packet / a 32-bit difference / raw, and the size, location and direction
// (floats coded as their bits) against the last record's.
struct WavePacket13Fields {
    std::uint8_t descriptor = 0;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::int32_t location = 0;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t dz = 0;

    static WavePacket13Fields Load(const std::uint8_t* item);
    void Store(std::uint8_t* item) const;

    bool operator==(const WavePacket13Fields&) const = default;
};

class CWavePacket13Encoder : public CItemEncoder {
public:
    explicit CWavePacket13Encoder(CArithmeticEncoder& encoder);
    void Init(const std::uint8_t* item) override;
    void Write(const std::uint8_t* item) override;
    // Codes fields against last instead of the record before: the layered item of formats 9 and 10
    // keeps one coder per scanner channel and predicts across them.
    void Write(const WavePacket13Fields& last, const WavePacket13Fields& fields);

private:
    CArithmeticEncoder& m_encoder;
    WavePacket13Fields m_last;
    std::int32_t m_lastDiff = 0;
    std::uint32_t m_lastOffsetSymbol = 0;
    CArithmeticModel m_descriptor;
    CArithmeticModel m_offsetSymbol[4];
    CIntegerCompressor m_offsetDiff;
    CIntegerCompressor m_size;
    CIntegerCompressor m_location;
    CIntegerCompressor m_xyz;
};

class CWavePacket13Decoder : public CItemDecoder {
public:
    explicit CWavePacket13Decoder(CArithmeticDecoder& decoder);
    void Init(const std::uint8_t* item) override;
    void Read(std::uint8_t* item) override;
    // The mirror of the encoder's Write(last, fields).
    WavePacket13Fields Read(const WavePacket13Fields& last);

private:
    CArithmeticDecoder& m_decoder;
    WavePacket13Fields m_last;
    std::int32_t m_lastDiff = 0;
    std::uint32_t m_lastOffsetSymbol = 0;
    CArithmeticModel m_descriptor;
    CArithmeticModel m_offsetSymbol[4];
    CIntegerDecompressor m_offsetDiff;
    CIntegerDecompressor m_size;
    CIntegerDecompressor m_location;
    CIntegerDecompressor m_xyz;
};

} // namespace plenmark::las::laz
