#pragma once

#include <cstdint>

#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/IntegerCompressor.h"
#include "las/laz/ItemCoder.h"

namespace plenmark::las::laz {

inline constexpr std::uint16_t kGpsTime11Size = 8;

// The GPS time (a double, coded as its 64 bits), version 2: up to four interleaved time sequences, each
// with its last 32-bit difference; a new difference is coded as a multiple of the last one.
struct GpsTime11History {
    std::uint32_t last = 0;
    std::uint32_t next = 0;
    std::int64_t lastTime[4] = {};
    std::int32_t lastDiff[4] = {};
    std::int32_t multiExtremeCounter[4] = {};
};

class CGpsTime11Encoder : public CItemEncoder {
public:
    explicit CGpsTime11Encoder(CArithmeticEncoder& encoder);
    void Init(const std::uint8_t* item) override;
    void Write(const std::uint8_t* item) override;

private:
    void WriteTime(std::int64_t time);

    CArithmeticEncoder& m_encoder;
    GpsTime11History m_history;
    CArithmeticModel m_multi;
    CArithmeticModel m_zeroDiff;
    CIntegerCompressor m_time;
};

class CGpsTime11Decoder : public CItemDecoder {
public:
    explicit CGpsTime11Decoder(CArithmeticDecoder& decoder);
    void Init(const std::uint8_t* item) override;
    void Read(std::uint8_t* item) override;

private:
    void ReadTime();

    CArithmeticDecoder& m_decoder;
    GpsTime11History m_history;
    CArithmeticModel m_multi;
    CArithmeticModel m_zeroDiff;
    CIntegerDecompressor m_time;
};

} // namespace plenmark::las::laz
