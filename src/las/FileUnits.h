#pragma once

#include <string>

#include "las/LasCrs.h"

namespace plenmark::las {

// The length units a CRS can give a cloud's coordinates. Unknown: the CRS names another unit, or none.
enum class LengthUnit { Unknown, Metre, Foot, UsSurveyFoot };

// Metres in one unit: 1 for a metre, 0.3048 for the international foot, 1200 / 3937 for the US survey
// foot; 1 for Unknown, whose numbers are taken as metres (as every length was before units were read).
double MetresPerUnit(LengthUnit unit);
// "metre", "foot", "US survey foot", "unknown".
const char* UnitName(LengthUnit unit);
// The short form for a number: "m", "ft", "US ft"; Unknown has "units".
const char* UnitSymbol(LengthUnit unit);
// UnitSymbol, but "m" for Unknown, whose numbers are taken as metres: what a length is labelled with.
const char* ShownUnitSymbol(LengthUnit unit);

// A length of metres in unit, and back: exact for metres and Unknown, so that results in metres are the
// same numbers as before.
double FromMetres(double metres, LengthUnit unit);
double ToMetres(double length, LengthUnit unit);

// The units of a cloud's X, Y (horizontal) and Z (vertical), as its CRS records say.
struct FileUnits {
    // Unknown when geographic: X and Y are then degrees, not a length.
    LengthUnit horizontal = LengthUnit::Unknown;
    LengthUnit vertical = LengthUnit::Unknown;
    bool geographic = false;
    // The CRS declares no vertical unit: vertical is taken from horizontal (a projected CRS in feet
    // almost always comes with heights in the same feet).
    bool verticalAssumed = false;

    // Either unit is a foot, so that parameters meant as metres need converting.
    bool InFeet() const;
    bool operator==(const FileUnits&) const = default;
};

// The units of crs: from the GeoKeys (ProjLinearUnitsGeoKey, VerticalUnitsGeoKey, else the unit that the
// EPSG code of ProjectedCSTypeGeoKey or VerticalCSTypeGeoKey implies) or the WKT (the UNIT or LENGTHUNIT
// of the projected and the vertical CRS). No CRS gives Unknown for both. Never throws.
FileUnits ReadFileUnits(const CrsInfo& crs);

// "foot", "metre horizontally, US survey foot vertically", "foot, heights taken in the same unit", for
// messages.
std::string DescribeUnits(const FileUnits& units);

} // namespace plenmark::las
