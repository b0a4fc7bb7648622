#pragma once

#include <array>
#include <cstdint>
#include <istream>

#include "las/ByteOrder.h"
#include "las/LASPoint.h"

namespace plenmark::las {

// Where the fields of one point data record format lie: the record length and the start of each
// optional field group within the record, -1 when the format lacks the group.
struct LASPointLayout {
    int recordLength = 0;
    int gpsTimeOffset = -1;
    int colourOffset = -1;
    int wavePacketOffset = -1;
};

// The highest point data format ID the system reads and writes; formats 0 to kMaxPointFormat.
inline constexpr int kMaxPointFormat = 5;

inline constexpr std::array<LASPointLayout, kMaxPointFormat + 1> kPointLayouts = {{
    {20, -1, -1, -1},
    {28, 20, -1, -1},
    {26, -1, 20, -1},
    {34, 20, 28, -1},
    {57, 20, -1, 28},
    {63, 20, 28, 34},
}};

// Record length of a point data format ID, or 0 when the system does not support the ID.
constexpr int FormatRecordLength(int format)
{
    return format >= 0 && format <= kMaxPointFormat ? kPointLayouts[format].recordLength : 0;
}

// The accessors of LASPoint for one record format, as fixed-offset loads and stores on the packed
// record. Use the concrete classes LASPoint0 to LASPoint5 below.
template <int Format> class LASPointRecord : public LASPoint {
    static_assert(Format >= 0 && Format <= kMaxPointFormat);
    static constexpr LASPointLayout kLayout = kPointLayouts[Format];

public:
    static constexpr int kFormat = Format;
    static constexpr int kRecordLength = kLayout.recordLength;

    bool Read(std::istream& in) override
    {
        in.read(reinterpret_cast<char*>(m_record.data()), kRecordLength);
        return in.gcount() == kRecordLength;
    }
    int GetFormat() const override { return Format; }
    int GetRecordLength() const override { return kRecordLength; }

    std::int32_t GetX() const override { return Load<std::int32_t>(0); }
    std::int32_t GetY() const override { return Load<std::int32_t>(4); }
    std::int32_t GetZ() const override { return Load<std::int32_t>(8); }
    std::uint16_t GetIntensity() const override { return Load<std::uint16_t>(12); }
    std::uint8_t GetReturnNumber() const override { return m_record[kFlagsByte] & 0x07; }
    std::uint8_t GetNumberOfReturns() const override { return (m_record[kFlagsByte] >> 3) & 0x07; }
    std::uint8_t GetScanDirectionFlag() const override { return (m_record[kFlagsByte] >> 6) & 0x01; }
    std::uint8_t GetEdgeOfFlightLine() const override { return (m_record[kFlagsByte] >> 7) & 0x01; }
    std::uint8_t GetClassification() const override { return m_record[kClassByte]; }
    std::int8_t GetScanAngleRank() const override { return Load<std::int8_t>(16); }
    std::uint8_t GetUserData() const override { return m_record[17]; }
    std::uint16_t GetPointSourceId() const override { return Load<std::uint16_t>(18); }

    double GetGpsTime() const override { return LoadGroup<double>(kLayout.gpsTimeOffset, 0); }
    std::uint64_t GetGpsTimeBits() const override
    {
        return LoadGroup<std::uint64_t>(kLayout.gpsTimeOffset, 0);
    }

    std::uint16_t GetRed() const override { return LoadGroup<std::uint16_t>(kLayout.colourOffset, 0); }
    std::uint16_t GetGreen() const override { return LoadGroup<std::uint16_t>(kLayout.colourOffset, 2); }
    std::uint16_t GetBlue() const override { return LoadGroup<std::uint16_t>(kLayout.colourOffset, 4); }

    std::uint8_t GetWavePacketIndex() const override
    {
        return LoadGroup<std::uint8_t>(kLayout.wavePacketOffset, 0);
    }
    std::uint64_t GetWaveformOffset() const override
    {
        return LoadGroup<std::uint64_t>(kLayout.wavePacketOffset, 1);
    }
    std::uint32_t GetWaveformSize() const override
    {
        return LoadGroup<std::uint32_t>(kLayout.wavePacketOffset, 9);
    }
    float GetWaveformLocation() const override { return LoadGroup<float>(kLayout.wavePacketOffset, 13); }
    float GetXt() const override { return LoadGroup<float>(kLayout.wavePacketOffset, 17); }
    float GetYt() const override { return LoadGroup<float>(kLayout.wavePacketOffset, 21); }
    float GetZt() const override { return LoadGroup<float>(kLayout.wavePacketOffset, 25); }

    bool IsSynthetic() const override { return (m_record[kClassByte] & kSyntheticBit) != 0; }
    bool IsKeyPoint() const override { return (m_record[kClassByte] & kKeyPointBit) != 0; }
    bool IsWithheld() const override { return (m_record[kClassByte] & kWithheldBit) != 0; }

    void SetX(std::int32_t value) override { Store(0, value); }
    void SetY(std::int32_t value) override { Store(4, value); }
    void SetZ(std::int32_t value) override { Store(8, value); }
    void SetIntensity(std::uint16_t value) override { Store(12, value); }
    void SetReturnNumber(std::uint8_t value) override { SetFlagBits(0x07, 0, value); }
    void SetNumberOfReturns(std::uint8_t value) override { SetFlagBits(0x38, 3, value); }
    void SetScanDirectionFlag(std::uint8_t value) override { SetFlagBits(0x40, 6, value); }
    void SetEdgeOfFlightLine(std::uint8_t value) override { SetFlagBits(0x80, 7, value); }
    void SetClassification(std::uint8_t value) override { m_record[kClassByte] = value; }
    void SetScanAngleRank(std::int8_t value) override { Store(16, value); }
    void SetUserData(std::uint8_t value) override { m_record[17] = value; }
    void SetPointSourceId(std::uint16_t value) override { Store(18, value); }

    void SetGpsTime(double value) override { StoreGroup(kLayout.gpsTimeOffset, 0, value); }
    void SetGpsTimeBits(std::uint64_t value) override { StoreGroup(kLayout.gpsTimeOffset, 0, value); }

    void SetRed(std::uint16_t value) override { StoreGroup(kLayout.colourOffset, 0, value); }
    void SetGreen(std::uint16_t value) override { StoreGroup(kLayout.colourOffset, 2, value); }
    void SetBlue(std::uint16_t value) override { StoreGroup(kLayout.colourOffset, 4, value); }

    void SetWavePacketIndex(std::uint8_t value) override { StoreGroup(kLayout.wavePacketOffset, 0, value); }
    void SetWaveformOffset(std::uint64_t value) override { StoreGroup(kLayout.wavePacketOffset, 1, value); }
    void SetWaveformSize(std::uint32_t value) override { StoreGroup(kLayout.wavePacketOffset, 9, value); }
    void SetWaveformLocation(float value) override { StoreGroup(kLayout.wavePacketOffset, 13, value); }
    void SetXt(float value) override { StoreGroup(kLayout.wavePacketOffset, 17, value); }
    void SetYt(float value) override { StoreGroup(kLayout.wavePacketOffset, 21, value); }
    void SetZt(float value) override { StoreGroup(kLayout.wavePacketOffset, 25, value); }

    void SetSynthetic(bool value) override { SetClassBit(kSyntheticBit, value); }
    void SetKeyPoint(bool value) override { SetClassBit(kKeyPointBit, value); }
    void SetWithheld(bool value) override { SetClassBit(kWithheldBit, value); }

    std::uint8_t* GetRecordBytes() override { return m_record.data(); }
    const std::uint8_t* GetRecordBytes() const override { return m_record.data(); }

protected:
    LASPointRecord() = default;

private:
    static constexpr int kFlagsByte = 14;
    static constexpr int kClassByte = 15;
    static constexpr std::uint8_t kSyntheticBit = 0x20;
    static constexpr std::uint8_t kKeyPointBit = 0x40;
    static constexpr std::uint8_t kWithheldBit = 0x80;

    template <typename T> T Load(int offset) const { return LoadLE<T>(m_record.data() + offset); }
    template <typename T> void Store(int offset, T value) { StoreLE<T>(m_record.data() + offset, value); }

    // A field of an optional group: zero, and no store, when the format lacks the group.
    template <typename T> T LoadGroup(int groupOffset, int relative) const
    {
        return groupOffset < 0 ? T{} : Load<T>(groupOffset + relative);
    }
    template <typename T> void StoreGroup(int groupOffset, int relative, T value)
    {
        if (groupOffset >= 0) {
            Store(groupOffset + relative, value);
        }
    }

    // Replaces the bits of the flags byte under mask with the low bits of value shifted into place.
    void SetFlagBits(std::uint8_t mask, int shift, std::uint8_t value)
    {
        const auto shifted = static_cast<std::uint8_t>(value << shift);
        m_record[kFlagsByte] = static_cast<std::uint8_t>((m_record[kFlagsByte] & ~mask) | (shifted & mask));
    }
    void SetClassBit(std::uint8_t bit, bool value)
    {
        m_record[kClassByte] =
            static_cast<std::uint8_t>(value ? (m_record[kClassByte] | bit) : (m_record[kClassByte] & ~bit));
    }

    std::array<std::uint8_t, kRecordLength> m_record{};
};

extern template class LASPointRecord<0>;
extern template class LASPointRecord<1>;
extern template class LASPointRecord<2>;
extern template class LASPointRecord<3>;
extern template class LASPointRecord<4>;
extern template class LASPointRecord<5>;

// The point classes of formats 0 to 5. A new point has every record byte zero.
class LASPoint0 final : public LASPointRecord<0> {};
class LASPoint1 final : public LASPointRecord<1> {};
class LASPoint2 final : public LASPointRecord<2> {};
class LASPoint3 final : public LASPointRecord<3> {};
class LASPoint4 final : public LASPointRecord<4> {};
class LASPoint5 final : public LASPointRecord<5> {};

} // namespace plenmark::las
