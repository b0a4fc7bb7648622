#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "las/LASPoints.h"
#include "las/laz/Point10Item.h"
#include "las/laz/RecordFields.h"

namespace plenmark::las::laz {
namespace {

// The first fields of a 1.4 record as the layered coder holds them.
struct Extended {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t returnByte = 0;
    std::uint8_t flags = 0;
    std::uint8_t classification = 0;
    std::uint8_t userData = 0;
    std::int16_t scanAngle = 0;
    std::uint16_t pointSourceId = 0;
};

// A record of distinct bytes, so that a field taken from its neighbour's offset shows.
std::vector<std::uint8_t> DistinctRecord(int format)
{
    std::vector<std::uint8_t> record(static_cast<std::size_t>(FormatRecordLength(format)));
    for (std::size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<std::uint8_t>(0x11 + 7 * i);
    }
    return record;
}

// The coders' fields and the point classes read the same values from one record, and storing the fields
// gives back the record's bytes that they cover.
template <typename Fields, typename Point>
void ExpectCoderAgreesWithPoint(int format, const PointFieldOffsets& at, std::size_t coveredBytes)
{
    SCOPED_TRACE(format);
    const std::vector<std::uint8_t> record = DistinctRecord(format);
    const Point point(record.data());
    Fields fields;
    LoadRecordFields(fields, record.data(), at);
    EXPECT_EQ(fields.x, point.GetX());
    EXPECT_EQ(fields.y, point.GetY());
    EXPECT_EQ(fields.z, point.GetZ());
    EXPECT_EQ(fields.intensity, point.GetIntensity());
    EXPECT_EQ(fields.returnByte & 7, point.GetReturnNumber() & 7);
    EXPECT_EQ(fields.classification, point.GetClassification());
    EXPECT_EQ(fields.userData, point.GetUserData());
    EXPECT_EQ(fields.pointSourceId, point.GetPointSourceId());
    std::vector<std::uint8_t> stored(record.size(), 0);
    StoreRecordFields(fields, stored.data(), at);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.begin() + coveredBytes),
              std::vector<std::uint8_t>(record.begin(), record.begin() + coveredBytes));
}

TEST(RecordFieldsTest, CodersAndPointClassesShareTheLayout)
{
    ExpectCoderAgreesWithPoint<Point10Fields, LASPoint0>(0, kLegacyFieldOffsets, 20);
    ExpectCoderAgreesWithPoint<Point10Fields, LASPoint3>(3, kLegacyFieldOffsets, 20);
    ExpectCoderAgreesWithPoint<Extended, LASPoint6>(6, kExtendedFieldOffsets, 22);
    ExpectCoderAgreesWithPoint<Extended, LASPoint10>(10, kExtendedFieldOffsets, 22);

    const std::vector<std::uint8_t> record = DistinctRecord(6);
    const LASPoint6 point(record.data());
    Extended fields;
    LoadRecordFields(fields, record.data(), kExtendedFieldOffsets);
    EXPECT_EQ(fields.scanAngle, point.GetScanAngle());
    EXPECT_EQ((fields.flags >> 4) & 3, point.GetScannerChannel());
    EXPECT_EQ(kPointLayouts[6].gpsTimeOffset, 22);
}

} // namespace
} // namespace plenmark::las::laz
