#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/IntegerCompressor.h"
#include "las/laz/ItemCoder.h"

namespace plenmark::las::laz {

inline constexpr std::uint16_t kPoint10Size = 20;

// The 20 core bytes of point formats 0-5, version 2: which fields changed, the changed ones against
// the last value of their return class, x and y against the median of the last five differences, z
// against the last z of the same return level.
struct Point10Fields {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t returnByte = 0; // return number, number of returns, scan direction, edge of flight line
    std::uint8_t classification = 0;
    std::uint8_t scanAngle = 0;
    std::uint8_t userData = 0;
    std::uint16_t pointSourceId = 0;

    static Point10Fields Load(const std::uint8_t* item);
    void Store(std::uint8_t* item) const;
};

// What both sides predict from.
struct Point10History {
    Point10Fields last;
    std::uint16_t lastIntensity[16] = {};
    CStreamingMedian5 xDiffMedian[16];
    CStreamingMedian5 yDiffMedian[16];
    std::int32_t lastHeight[8] = {};
};

class CPoint10Encoder : public CItemEncoder {
public:
    explicit CPoint10Encoder(CArithmeticEncoder& encoder);
    void Init(const std::uint8_t* item) override;
    void Write(const std::uint8_t* item) override;

private:
    CArithmeticModel& ByteModel(std::array<std::unique_ptr<CArithmeticModel>, 256>& models,
                                std::uint8_t context);

    CArithmeticEncoder& m_encoder;
    Point10History m_history;
    CArithmeticModel m_changedValues;
    CIntegerCompressor m_intensity;
    CArithmeticModel m_scanAngleRank[2];
    CIntegerCompressor m_pointSourceId;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_returnByte;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_classification;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_userData;
    CIntegerCompressor m_dx;
    CIntegerCompressor m_dy;
    CIntegerCompressor m_z;
};

class CPoint10Decoder : public CItemDecoder {
public:
    explicit CPoint10Decoder(CArithmeticDecoder& decoder);
    void Init(const std::uint8_t* item) override;
    void Read(std::uint8_t* item) override;

private:
    CArithmeticModel& ByteModel(std::array<std::unique_ptr<CArithmeticModel>, 256>& models,
                                std::uint8_t context);

    CArithmeticDecoder& m_decoder;
    Point10History m_history;
    CArithmeticModel m_changedValues;
    CIntegerDecompressor m_intensity;
    CArithmeticModel m_scanAngleRank[2];
    CIntegerDecompressor m_pointSourceId;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_returnByte;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_classification;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_userData;
    CIntegerDecompressor m_dx;
    CIntegerDecompressor m_dy;
    CIntegerDecompressor m_z;
};

// The older version 1 of the same item: x, y and z first (x and y against the median of the last three
// differences), then which other fields changed, each against its last value.
struct Point10V1History {
    Point10Fields last;
    std::int32_t xDiffs[3] = {};
    std::int32_t yDiffs[3] = {};
    std::uint32_t next = 0; // the slot of the oldest difference
};

class CPoint10V1Encoder : public CItemEncoder {
public:
    explicit CPoint10V1Encoder(CArithmeticEncoder& encoder);
    void Init(const std::uint8_t* item) override;
    void Write(const std::uint8_t* item) override;

private:
    CArithmeticEncoder& m_encoder;
    Point10V1History m_history;
    CIntegerCompressor m_dx;
    CIntegerCompressor m_dy;
    CIntegerCompressor m_z;
    CIntegerCompressor m_intensity;
    CIntegerCompressor m_scanAngleRank;
    CIntegerCompressor m_pointSourceId;
    CArithmeticModel m_changedValues;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_returnByte;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_classification;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_userData;
};

class CPoint10V1Decoder : public CItemDecoder {
public:
    explicit CPoint10V1Decoder(CArithmeticDecoder& decoder);
    void Init(const std::uint8_t* item) override;
    void Read(std::uint8_t* item) override;

private:
    CArithmeticDecoder& m_decoder;
    Point10V1History m_history;
    CIntegerDecompressor m_dx;
    CIntegerDecompressor m_dy;
    CIntegerDecompressor m_z;
    CIntegerDecompressor m_intensity;
    CIntegerDecompressor m_scanAngleRank;
    CIntegerDecompressor m_pointSourceId;
    CArithmeticModel m_changedValues;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_returnByte;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_classification;
    std::array<std::unique_ptr<CArithmeticModel>, 256> m_userData;
};

} // namespace plenmark::las::laz
