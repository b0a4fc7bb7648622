#pragma once

#include <cstdint>
#include <iosfwd>

namespace plenmark::las {

// One point record of a LAS file, held as its packed little-endian record bytes exactly as in the file.
// Every part of the system reaches points only through these virtual accessors, so that gridding,
// classification and the exports work alike on formats 0 to 10. Coordinates are raw integers in units of
// the header's scale; converting them to world coordinates is the caller's job. A getter of a field the
// format lacks answers 0 and its setter changes nothing.
class LASPoint {
public:
    virtual ~LASPoint() = default;

    virtual bool Read(std::istream& in) = 0;
    virtual int GetFormat() const = 0;
    virtual int GetRecordLength() const = 0;
    virtual std::int32_t GetX() const = 0;
    virtual std::int32_t GetY() const = 0;
    virtual std::int32_t GetZ() const = 0;
    virtual std::uint16_t GetIntensity() const = 0;
    virtual std::uint8_t GetReturnNumber() const = 0;
    virtual std::uint8_t GetNumberOfReturns() const = 0;
    virtual std::uint8_t GetScanDirectionFlag() const = 0;
    virtual std::uint8_t GetEdgeOfFlightLine() const = 0;
    // The classification byte: in formats 0 to 5 the 5-bit class with the synthetic, key-point and
    // withheld flags in its top bits, from format 6 on the whole byte is the class.
    virtual std::uint8_t GetClassification() const = 0;
    // Whole degrees; formats 6 and up hold a finer angle (GetScanAngle) and answer it rounded.
    virtual std::int8_t GetScanAngleRank() const = 0;
    virtual std::uint8_t GetUserData() const = 0;
    virtual std::uint16_t GetPointSourceId() const = 0;
    // The 1.4 formats' fields: scan angle in steps of 0.006 degrees, scanner channel (0 to 3), the
    // overlap flag and the near-infrared channel; formats without them answer 0 or false.
    virtual std::int16_t GetScanAngle() const = 0;
    virtual std::uint8_t GetScannerChannel() const = 0;
    virtual bool IsOverlap() const = 0;
    virtual std::uint16_t GetNir() const = 0;
    virtual double GetGpsTime() const = 0;
    virtual std::uint64_t GetGpsTimeBits() const = 0;
    virtual std::uint16_t GetRed() const = 0;
    virtual std::uint16_t GetGreen() const = 0;
    virtual std::uint16_t GetBlue() const = 0;
    virtual std::uint8_t GetWavePacketIndex() const = 0;
    virtual std::uint64_t GetWaveformOffset() const = 0;
    virtual std::uint32_t GetWaveformSize() const = 0;
    virtual float GetWaveformLocation() const = 0;
    virtual float GetXt() const = 0;
    virtual float GetYt() const = 0;
    virtual float GetZt() const = 0;
    virtual bool IsSynthetic() const = 0;
    virtual bool IsKeyPoint() const = 0;
    virtual bool IsWithheld() const = 0;
    virtual void SetX(std::int32_t value) = 0;
    virtual void SetY(std::int32_t value) = 0;
    virtual void SetZ(std::int32_t value) = 0;
    virtual void SetIntensity(std::uint16_t value) = 0;
    virtual void SetReturnNumber(std::uint8_t value) = 0;
    virtual void SetNumberOfReturns(std::uint8_t value) = 0;
    virtual void SetScanDirectionFlag(std::uint8_t value) = 0;
    virtual void SetEdgeOfFlightLine(std::uint8_t value) = 0;
    virtual void SetClassification(std::uint8_t value) = 0;
    virtual void SetScanAngleRank(std::int8_t value) = 0;
    virtual void SetUserData(std::uint8_t value) = 0;
    virtual void SetPointSourceId(std::uint16_t value) = 0;
    virtual void SetScanAngle(std::int16_t value) = 0;
    virtual void SetScannerChannel(std::uint8_t value) = 0;
    virtual void SetOverlap(bool value) = 0;
    virtual void SetNir(std::uint16_t value) = 0;
    virtual void SetGpsTime(double value) = 0;
    virtual void SetGpsTimeBits(std::uint64_t value) = 0;
    virtual void SetRed(std::uint16_t value) = 0;
    virtual void SetGreen(std::uint16_t value) = 0;
    virtual void SetBlue(std::uint16_t value) = 0;
    virtual void SetWavePacketIndex(std::uint8_t value) = 0;
    virtual void SetWaveformOffset(std::uint64_t value) = 0;
    virtual void SetWaveformSize(std::uint32_t value) = 0;
    virtual void SetWaveformLocation(float value) = 0;
    virtual void SetXt(float value) = 0;
    virtual void SetYt(float value) = 0;
    virtual void SetZt(float value) = 0;
    virtual void SetSynthetic(bool value) = 0;
    virtual void SetKeyPoint(bool value) = 0;
    virtual void SetWithheld(bool value) = 0;

    // The record bytes themselves (GetRecordLength() of them), for whole-record copies and block I/O.
    virtual std::uint8_t* GetRecordBytes() = 0;
    virtual const std::uint8_t* GetRecordBytes() const = 0;

protected:
    LASPoint() = default;
    LASPoint(const LASPoint&) = default;
    LASPoint& operator=(const LASPoint&) = default;
};

} // namespace plenmark::las
