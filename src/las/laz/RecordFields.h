#pragma once

#include <cstdint>

#include "las/ByteOrder.h"
#include "las/LASPoints.h"

namespace plenmark::las::laz {

// The fields of a record's first bytes that a point coder predicts, loaded from and stored to the record
// at the offsets of its layout (kLegacyFieldOffsets or kExtendedFieldOffsets). Fields names them as the
// layouts do: x, y, z, intensity, returnByte (the byte at returns), classification, scanAngle (of the
// layout's width), userData and pointSourceId, and flags where the layout keeps them in a byte apart from
// the class.
template <typename Fields>
void LoadRecordFields(Fields& fields, const std::uint8_t* record, const PointFieldOffsets& at)
{
    fields.x = LoadLE<std::int32_t>(record + at.x);
    fields.y = LoadLE<std::int32_t>(record + at.y);
    fields.z = LoadLE<std::int32_t>(record + at.z);
    fields.intensity = LoadLE<std::uint16_t>(record + at.intensity);
    fields.returnByte = record[at.returns];
    if constexpr (requires { fields.flags; }) {
        fields.flags = record[at.flags];
    }
    fields.classification = record[at.classification];
    fields.scanAngle = LoadLE<decltype(fields.scanAngle)>(record + at.scanAngle);
    fields.userData = record[at.userData];
    fields.pointSourceId = LoadLE<std::uint16_t>(record + at.pointSourceId);
}

template <typename Fields>
void StoreRecordFields(const Fields& fields, std::uint8_t* record, const PointFieldOffsets& at)
{
    StoreLE(record + at.x, fields.x);
    StoreLE(record + at.y, fields.y);
    StoreLE(record + at.z, fields.z);
    StoreLE(record + at.intensity, fields.intensity);
    record[at.returns] = fields.returnByte;
    if constexpr (requires { fields.flags; }) {
        record[at.flags] = fields.flags;
    }
    record[at.classification] = fields.classification;
    StoreLE(record + at.scanAngle, fields.scanAngle);
    record[at.userData] = fields.userData;
    StoreLE(record + at.pointSourceId, fields.pointSourceId);
}

} // namespace plenmark::las::laz
