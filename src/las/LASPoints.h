#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <istream>

#include "las/ByteOrder.h"
#include "las/CLasException.h"
#include "las/LASHeader.h"
#include "las/LASPoint.h"

namespace plenmark::las {

// Where the fields of one point data record format lie: the record length and the start of each
// optional field group within the record, -1 when the format lacks the group.
struct LASPointLayout {
    int recordLength = 0;
    int gpsTimeOffset = -1;
    int colourOffset = -1;
    int wavePacketOffset = -1;
    int nirOffset = -1;
};

// The highest point data format ID the system reads and writes; formats 0 to kMaxPointFormat, those
// from kFirstLas14PointFormat on in LAS 1.4 files only.
inline constexpr int kMaxPointFormat = 10;

inline constexpr std::array<LASPointLayout, kMaxPointFormat + 1> kPointLayouts = {{
    {20, -1, -1, -1, -1},
    {28, 20, -1, -1, -1},
    {26, -1, 20, -1, -1},
    {34, 20, 28, -1, -1},
    {57, 20, -1, 28, -1},
    {63, 20, 28, 34, -1},
    {30, 22, -1, -1, -1},
    {36, 22, 30, -1, -1},
    {38, 22, 30, -1, 36},
    {59, 22, -1, 30, -1},
    {67, 22, 30, 38, 36},
}};

// Where the fields of a record's first bytes lie: one layout for formats 0 to 5, another for 6 to 10.
// The point classes below and the LAZ coders both read and write records through these offsets.
struct PointFieldOffsets {
    int x;
    int y;
    int z;
    int intensity;
    int returns;       // return number and number of returns
    int scanDirection; // scan direction flag (bit 6) and edge of flight line (bit 7)
    int flags;         // synthetic, key-point, withheld; from format 6 on also overlap and scanner channel
    int classification;
    int scanAngle; // signed 8-bit rank up to format 5, signed 16-bit in 0.006 degrees from format 6 on
    int userData;
    int pointSourceId;
};
// In the order of the struct: x, y, z, intensity, returns, scan direction, flags, class, scan angle,
// user data, point source ID.
inline constexpr PointFieldOffsets kLegacyFieldOffsets{0, 4, 8, 12, 14, 14, 15, 15, 16, 17, 18};
inline constexpr PointFieldOffsets kExtendedFieldOffsets{0, 4, 8, 12, 14, 15, 15, 16, 18, 17, 20};

// The fields of the optional groups, relative to the group's offset in LASPointLayout.
struct ColourFieldOffsets {
    int red = 0;
    int green = 2;
    int blue = 4;
};
inline constexpr ColourFieldOffsets kColourFields{};
struct WavePacketFieldOffsets {
    int index = 0;     // wave packet descriptor index
    int offset = 1;    // unsigned 64-bit byte offset to the waveform data
    int size = 9;      // unsigned 32-bit waveform packet size
    int location = 13; // float, as are xt, yt and zt
    int xt = 17;
    int yt = 21;
    int zt = 25;
};
inline constexpr WavePacketFieldOffsets kWavePacketFields{};

// Record length of a point data format ID, or 0 when the system does not support the ID.
constexpr int FormatRecordLength(int format)
{
    return format >= 0 && format <= kMaxPointFormat ? kPointLayouts[format].recordLength : 0;
}

// True when the system reads and writes the header's point format: formats 0 to 5 in any version, the
// 1.4 formats 6 to 10 only under a 1.4 header. A LAZ format byte (bit 7 set) is never supported.
constexpr bool IsSupportedPointFormat(const LASHeader& header)
{
    const int format = header.pointDataFormatId;
    return format < kFirstLas14PointFormat || (format <= kMaxPointFormat && HasLas14Fields(header));
}

// The scan angle of the 1.4 formats (steps of 0.006 degrees) as a legacy scan angle rank: whole degrees,
// rounded half away from zero, within 8 bits.
constexpr std::int8_t ScanAngleRankOf(std::int16_t angle)
{
    const int thousandths = angle * 6;
    const int degrees = (thousandths + (thousandths < 0 ? -500 : 500)) / 1000;
    return static_cast<std::int8_t>(degrees < -128 ? -128 : (degrees > 127 ? 127 : degrees));
}

// A legacy scan angle rank (whole degrees) as the nearest 0.006-degree step, rounded half away from
// zero; ScanAngleRankOf gives the rank back.
constexpr std::int16_t ScanAngleOfRank(std::int8_t rank)
{
    const int scaled = rank * 1000;
    return static_cast<std::int16_t>((scaled + (scaled < 0 ? -3 : 3)) / 6);
}

// The accessors of LASPoint for one record format, as fixed-offset loads and stores on the packed
// record. Use the concrete classes LASPoint0 to LASPoint10 below. The 1.4 formats (6 and up) lay out
// the first bytes differently: 4-bit return numbers in byte 14, the classification flags, scanner
// channel, scan direction and edge of flight line in byte 15, a whole class byte at 16, a 16-bit scan
// angle at 18 and the point source ID at 20.
template <int Format> class LASPointRecord : public LASPoint {
    static_assert(Format >= 0 && Format <= kMaxPointFormat);
    static constexpr LASPointLayout kLayout = kPointLayouts[Format];
    static constexpr bool kExtended = Format >= kFirstLas14PointFormat;
    static constexpr PointFieldOffsets kAt = kExtended ? kExtendedFieldOffsets : kLegacyFieldOffsets;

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

    std::int32_t GetX() const override { return Load<std::int32_t>(kAt.x); }
    std::int32_t GetY() const override { return Load<std::int32_t>(kAt.y); }
    std::int32_t GetZ() const override { return Load<std::int32_t>(kAt.z); }
    std::uint16_t GetIntensity() const override { return Load<std::uint16_t>(kAt.intensity); }
    std::uint8_t GetReturnNumber() const override { return GetBits(kReturnsByte, kReturnNumberMask, 0); }
    std::uint8_t GetNumberOfReturns() const override
    {
        return GetBits(kReturnsByte, kNumberOfReturnsMask, kNumberOfReturnsShift);
    }
    std::uint8_t GetScanDirectionFlag() const override { return GetBits(kScanByte, 0x40, 6); }
    std::uint8_t GetEdgeOfFlightLine() const override { return GetBits(kScanByte, 0x80, 7); }
    std::uint8_t GetClassification() const override { return m_record[kClassByte]; }
    std::int8_t GetScanAngleRank() const override
    {
        if constexpr (kExtended) {
            return ScanAngleRankOf(Load<std::int16_t>(kAt.scanAngle));
        } else {
            return Load<std::int8_t>(kAt.scanAngle);
        }
    }
    std::int16_t GetScanAngle() const override { return kExtended ? Load<std::int16_t>(kAt.scanAngle) : 0; }
    std::uint8_t GetUserData() const override { return m_record[kAt.userData]; }
    std::uint16_t GetPointSourceId() const override { return Load<std::uint16_t>(kPointSourceIdAt); }
    std::uint8_t GetScannerChannel() const override { return kExtended ? GetBits(kFlagByte, 0x30, 4) : 0; }

    double GetGpsTime() const override { return LoadGroup<double>(kLayout.gpsTimeOffset, 0); }
    std::uint64_t GetGpsTimeBits() const override
    {
        return LoadGroup<std::uint64_t>(kLayout.gpsTimeOffset, 0);
    }

    std::uint16_t GetRed() const override { return LoadColour<std::uint16_t>(kColourFields.red); }
    std::uint16_t GetGreen() const override { return LoadColour<std::uint16_t>(kColourFields.green); }
    std::uint16_t GetBlue() const override { return LoadColour<std::uint16_t>(kColourFields.blue); }
    std::uint16_t GetNir() const override { return LoadGroup<std::uint16_t>(kLayout.nirOffset, 0); }

    std::uint8_t GetWavePacketIndex() const override { return LoadWave<std::uint8_t>(kWave.index); }
    std::uint64_t GetWaveformOffset() const override { return LoadWave<std::uint64_t>(kWave.offset); }
    std::uint32_t GetWaveformSize() const override { return LoadWave<std::uint32_t>(kWave.size); }
    float GetWaveformLocation() const override { return LoadWave<float>(kWave.location); }
    float GetXt() const override { return LoadWave<float>(kWave.xt); }
    float GetYt() const override { return LoadWave<float>(kWave.yt); }
    float GetZt() const override { return LoadWave<float>(kWave.zt); }

    bool IsSynthetic() const override { return (m_record[kFlagByte] & kSyntheticBit) != 0; }
    bool IsKeyPoint() const override { return (m_record[kFlagByte] & kKeyPointBit) != 0; }
    bool IsWithheld() const override { return (m_record[kFlagByte] & kWithheldBit) != 0; }
    bool IsOverlap() const override { return (m_record[kFlagByte] & kOverlapBit) != 0; }

    void SetX(std::int32_t value) override { Store(kAt.x, value); }
    void SetY(std::int32_t value) override { Store(kAt.y, value); }
    void SetZ(std::int32_t value) override { Store(kAt.z, value); }
    void SetIntensity(std::uint16_t value) override { Store(kAt.intensity, value); }
    void SetReturnNumber(std::uint8_t value) override { SetBits(kReturnsByte, kReturnNumberMask, 0, value); }
    void SetNumberOfReturns(std::uint8_t value) override
    {
        SetBits(kReturnsByte, kNumberOfReturnsMask, kNumberOfReturnsShift, value);
    }
    void SetScanDirectionFlag(std::uint8_t value) override { SetBits(kScanByte, 0x40, 6, value); }
    void SetEdgeOfFlightLine(std::uint8_t value) override { SetBits(kScanByte, 0x80, 7, value); }
    // The whole class byte: in formats 0 to 5 the flag bits go with it, from format 6 on they live in
    // a byte of their own and stay as they were.
    void SetClassification(std::uint8_t value) override { m_record[kClassByte] = value; }
    void SetScanAngleRank(std::int8_t value) override
    {
        if constexpr (kExtended) {
            Store(kAt.scanAngle, ScanAngleOfRank(value));
        } else {
            Store(kAt.scanAngle, value);
        }
    }
    void SetScanAngle(std::int16_t value) override
    {
        if constexpr (kExtended) {
            Store(kAt.scanAngle, value);
        }
    }
    void SetUserData(std::uint8_t value) override { m_record[kAt.userData] = value; }
    void SetPointSourceId(std::uint16_t value) override { Store(kPointSourceIdAt, value); }
    void SetScannerChannel(std::uint8_t value) override
    {
        if constexpr (kExtended) {
            SetBits(kFlagByte, 0x30, 4, value);
        }
    }

    void SetGpsTime(double value) override { StoreGroup(kLayout.gpsTimeOffset, 0, value); }
    void SetGpsTimeBits(std::uint64_t value) override { StoreGroup(kLayout.gpsTimeOffset, 0, value); }

    void SetRed(std::uint16_t value) override { StoreColour(kColourFields.red, value); }
    void SetGreen(std::uint16_t value) override { StoreColour(kColourFields.green, value); }
    void SetBlue(std::uint16_t value) override { StoreColour(kColourFields.blue, value); }
    void SetNir(std::uint16_t value) override { StoreGroup(kLayout.nirOffset, 0, value); }

    void SetWavePacketIndex(std::uint8_t value) override { StoreWave(kWave.index, value); }
    void SetWaveformOffset(std::uint64_t value) override { StoreWave(kWave.offset, value); }
    void SetWaveformSize(std::uint32_t value) override { StoreWave(kWave.size, value); }
    void SetWaveformLocation(float value) override { StoreWave(kWave.location, value); }
    void SetXt(float value) override { StoreWave(kWave.xt, value); }
    void SetYt(float value) override { StoreWave(kWave.yt, value); }
    void SetZt(float value) override { StoreWave(kWave.zt, value); }

    void SetSynthetic(bool value) override { SetFlag(kSyntheticBit, value); }
    void SetKeyPoint(bool value) override { SetFlag(kKeyPointBit, value); }
    void SetWithheld(bool value) override { SetFlag(kWithheldBit, value); }
    void SetOverlap(bool value) override { SetFlag(kOverlapBit, value); }

    std::uint8_t* GetRecordBytes() override { return m_record.data(); }
    const std::uint8_t* GetRecordBytes() const override { return m_record.data(); }

protected:
    LASPointRecord() = default;
    // The record's first kRecordLength bytes, copied in without zeroing the record first.
    explicit LASPointRecord(const std::uint8_t* record) : m_record(RecordFrom(record)) {}

private:
    static constexpr int kReturnsByte = kAt.returns;
    static constexpr std::uint8_t kReturnNumberMask = kExtended ? 0x0F : 0x07;
    static constexpr std::uint8_t kNumberOfReturnsMask = kExtended ? 0xF0 : 0x38;
    static constexpr int kNumberOfReturnsShift = kExtended ? 4 : 3;
    static constexpr int kScanByte = kAt.scanDirection;
    static constexpr int kFlagByte = kAt.flags;
    static constexpr int kClassByte = kAt.classification;
    static constexpr int kPointSourceIdAt = kAt.pointSourceId;
    static constexpr std::uint8_t kSyntheticBit = kExtended ? 0x01 : 0x20;
    static constexpr std::uint8_t kKeyPointBit = kExtended ? 0x02 : 0x40;
    static constexpr std::uint8_t kWithheldBit = kExtended ? 0x04 : 0x80;
    // Formats 0 to 5 have no overlap flag (overlap is class 12 there): no bit, never set.
    static constexpr std::uint8_t kOverlapBit = kExtended ? 0x08 : 0x00;

    static std::array<std::uint8_t, kRecordLength> RecordFrom(const std::uint8_t* record)
    {
        std::array<std::uint8_t, kRecordLength> bytes;
        std::memcpy(bytes.data(), record, kRecordLength);
        return bytes;
    }

    template <typename T> T Load(int offset) const { return LoadLE<T>(m_record.data() + offset); }
    template <typename T> void Store(int offset, T value) { StoreLE<T>(m_record.data() + offset, value); }

    static constexpr WavePacketFieldOffsets kWave = kWavePacketFields;
    template <typename T> T LoadColour(int relative) const
    {
        return LoadGroup<T>(kLayout.colourOffset, relative);
    }
    template <typename T> void StoreColour(int relative, T value)
    {
        StoreGroup(kLayout.colourOffset, relative, value);
    }
    template <typename T> T LoadWave(int relative) const
    {
        return LoadGroup<T>(kLayout.wavePacketOffset, relative);
    }
    template <typename T> void StoreWave(int relative, T value)
    {
        StoreGroup(kLayout.wavePacketOffset, relative, value);
    }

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

    std::uint8_t GetBits(int byte, std::uint8_t mask, int shift) const
    {
        return static_cast<std::uint8_t>((m_record[byte] & mask) >> shift);
    }
    // Replaces the bits of a byte under mask with the low bits of value shifted into place.
    void SetBits(int byte, std::uint8_t mask, int shift, std::uint8_t value)
    {
        const auto shifted = static_cast<std::uint8_t>(value << shift);
        m_record[byte] = static_cast<std::uint8_t>((m_record[byte] & ~mask) | (shifted & mask));
    }
    void SetFlag(std::uint8_t bit, bool value)
    {
        m_record[kFlagByte] =
            static_cast<std::uint8_t>(value ? (m_record[kFlagByte] | bit) : (m_record[kFlagByte] & ~bit));
    }

    std::array<std::uint8_t, kRecordLength> m_record{};
};

extern template class LASPointRecord<0>;
extern template class LASPointRecord<1>;
extern template class LASPointRecord<2>;
extern template class LASPointRecord<3>;
extern template class LASPointRecord<4>;
extern template class LASPointRecord<5>;
extern template class LASPointRecord<6>;
extern template class LASPointRecord<7>;
extern template class LASPointRecord<8>;
extern template class LASPointRecord<9>;
extern template class LASPointRecord<10>;

// The point classes of formats 0 to 10. A new point has every record byte zero, or those of the record
// it is made from (the format's record length of them).
class LASPoint0 final : public LASPointRecord<0> {
public:
    LASPoint0() = default;
    explicit LASPoint0(const std::uint8_t* record) : LASPointRecord(record) {}
};
class LASPoint1 final : public LASPointRecord<1> {
public:
    LASPoint1() = default;
    explicit LASPoint1(const std::uint8_t* record) : LASPointRecord(record) {}
};
class LASPoint2 final : public LASPointRecord<2> {
public:
    LASPoint2() = default;
    explicit LASPoint2(const std::uint8_t* record) : LASPointRecord(record) {}
};
class LASPoint3 final : public LASPointRecord<3> {
public:
    LASPoint3() = default;
    explicit LASPoint3(const std::uint8_t* record) : LASPointRecord(record) {}
};
class LASPoint4 final : public LASPointRecord<4> {
public:
    LASPoint4() = default;
    explicit LASPoint4(const std::uint8_t* record) : LASPointRecord(record) {}
};
class LASPoint5 final : public LASPointRecord<5> {
public:
    LASPoint5() = default;
    explicit LASPoint5(const std::uint8_t* record) : LASPointRecord(record) {}
};
class LASPoint6 final : public LASPointRecord<6> {
public:
    LASPoint6() = default;
    explicit LASPoint6(const std::uint8_t* record) : LASPointRecord(record) {}
};
class LASPoint7 final : public LASPointRecord<7> {
public:
    LASPoint7() = default;
    explicit LASPoint7(const std::uint8_t* record) : LASPointRecord(record) {}
};
class LASPoint8 final : public LASPointRecord<8> {
public:
    LASPoint8() = default;
    explicit LASPoint8(const std::uint8_t* record) : LASPointRecord(record) {}
};
class LASPoint9 final : public LASPointRecord<9> {
public:
    LASPoint9() = default;
    explicit LASPoint9(const std::uint8_t* record) : LASPointRecord(record) {}
};
class LASPoint10 final : public LASPointRecord<10> {
public:
    LASPoint10() = default;
    explicit LASPoint10(const std::uint8_t* record) : LASPointRecord(record) {}
};

// Calls make.template operator()<T>() with the point class T of format; throws for an unknown one.
template <typename Make> void WithPointClass(int format, Make&& make)
{
    switch (format) {
    case 0:
        make.template operator()<LASPoint0>();
        break;
    case 1:
        make.template operator()<LASPoint1>();
        break;
    case 2:
        make.template operator()<LASPoint2>();
        break;
    case 3:
        make.template operator()<LASPoint3>();
        break;
    case 4:
        make.template operator()<LASPoint4>();
        break;
    case 5:
        make.template operator()<LASPoint5>();
        break;
    case 6:
        make.template operator()<LASPoint6>();
        break;
    case 7:
        make.template operator()<LASPoint7>();
        break;
    case 8:
        make.template operator()<LASPoint8>();
        break;
    case 9:
        make.template operator()<LASPoint9>();
        break;
    case 10:
        make.template operator()<LASPoint10>();
        break;
    default:
        throw CLasException(kUnknownPointFormatError);
    }
}

} // namespace plenmark::las
