#include "las/FileUnits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "las/EpsgUnits.h"

namespace plenmark::las {

namespace {

constexpr double kFootMetres = 0.3048;
constexpr double kUsSurveyFootMetres = 1200.0 / 3937.0;

// GeoKey ids and the EPSG unit codes they take.
constexpr std::uint16_t kModelTypeKey = 1024;
constexpr std::uint16_t kGeogLinearUnitsKey = 2052;
constexpr std::uint16_t kProjectedCrsKey = 3072;
constexpr std::uint16_t kProjLinearUnitsKey = 3076;
constexpr std::uint16_t kProjLinearUnitSizeKey = 3077;
constexpr std::uint16_t kVerticalCrsKey = 4096;
constexpr std::uint16_t kVerticalUnitsKey = 4099;
constexpr std::uint16_t kModelGeographic = 2;
constexpr std::uint16_t kUserDefined = 32767;

// The unit of a conversion factor to metres; within a part in a billion, as WKT writers round.
LengthUnit UnitOfFactor(double metres)
{
    for (const LengthUnit unit : {LengthUnit::Metre, LengthUnit::Foot, LengthUnit::UsSurveyFoot}) {
        if (std::abs(metres - MetresPerUnit(unit)) <= 1e-9 * MetresPerUnit(unit)) {
            return unit;
        }
    }
    return LengthUnit::Unknown;
}

LengthUnit UnitOfCode(unsigned code)
{
    switch (code) {
    case 9001:
        return LengthUnit::Metre;
    case 9002:
        return LengthUnit::Foot;
    case 9003:
        return LengthUnit::UsSurveyFoot;
    default:
        return LengthUnit::Unknown;
    }
}

// ---- GeoKeys

class CGeoKeys {
public:
    explicit CGeoKeys(const CrsInfo& crs) : m_crs(crs) {}

    // The short value of a key held in the directory itself.
    std::optional<unsigned> Short(std::uint16_t id) const
    {
        const std::vector<std::uint16_t>& d = m_crs.geoKeyDirectory;
        for (std::size_t i = 4; i + 3 < d.size(); i += 4) {
            if (d[i] == id && d[i + 1] == 0) {
                return d[i + 3];
            }
        }
        return std::nullopt;
    }
    // The double value of a key held in GeoDoubleParams.
    std::optional<double> Double(std::uint16_t id) const
    {
        const std::vector<std::uint16_t>& d = m_crs.geoKeyDirectory;
        for (std::size_t i = 4; i + 3 < d.size(); i += 4) {
            if (d[i] == id && d[i + 1] == kGeoDoubleParamsRecord && d[i + 3] < m_crs.geoDoubleParams.size()) {
                return m_crs.geoDoubleParams[d[i + 3]];
            }
        }
        return std::nullopt;
    }

private:
    const CrsInfo& m_crs;
};

FileUnits UnitsOfGeoKeys(const CrsInfo& crs)
{
    const CGeoKeys keys(crs);
    FileUnits units;
    if (keys.Short(kModelTypeKey) == kModelGeographic) {
        units.geographic = true;
    } else if (const auto code = keys.Short(kProjLinearUnitsKey)) {
        units.horizontal = UnitOfCode(*code);
        if (*code == kUserDefined) {
            if (const auto size = keys.Double(kProjLinearUnitSizeKey)) {
                units.horizontal = UnitOfFactor(*size);
            }
        }
    } else if (const auto projected = keys.Short(kProjectedCrsKey)) {
        units.horizontal = EpsgProjectedUnit(*projected).value_or(LengthUnit::Unknown);
    } else if (const auto geocentric = keys.Short(kGeogLinearUnitsKey)) {
        units.horizontal = UnitOfCode(*geocentric);
    }
    if (const auto code = keys.Short(kVerticalUnitsKey)) {
        units.vertical = UnitOfCode(*code);
    } else if (const auto vertical = keys.Short(kVerticalCrsKey); vertical && EpsgVerticalUnit(*vertical)) {
        units.vertical = *EpsgVerticalUnit(*vertical);
    } else if (!units.geographic) {
        units.vertical = units.horizontal;
        units.verticalAssumed = true;
    }
    return units;
}

// ---- WKT (1 or 2): a tree of KEYWORD[value, ..., KEYWORD[...]] nodes

struct WktNode {
    std::string keyword;
    std::vector<std::string> values;
    std::vector<WktNode> children;

    const WktNode* Child(std::initializer_list<const char*> keywords) const
    {
        for (const WktNode& child : children) {
            for (const char* k : keywords) {
                if (child.keyword == k) {
                    return &child;
                }
            }
        }
        return nullptr;
    }
};

class CWktParser {
public:
    explicit CWktParser(const std::string& text) : m_text(text) {}

    // The first node, or nothing for text that is not WKT.
    std::optional<WktNode> Parse()
    {
        WktNode node;
        if (!ParseNode(node, 0)) {
            return std::nullopt;
        }
        return node;
    }

private:
    // Deep enough for any CRS; a bound keeps a hostile text from exhausting the stack.
    static constexpr int kMaxDepth = 64;

    void SkipSpace()
    {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) {
            ++m_at;
        }
    }

    bool ParseNode(WktNode& node, int depth)
    {
        if (depth > kMaxDepth) {
            return false;
        }
        SkipSpace();
        while (m_at < m_text.size() &&
               (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_')) {
            node.keyword += static_cast<char>(std::toupper(static_cast<unsigned char>(m_text[m_at++])));
        }
        SkipSpace();
        if (node.keyword.empty() || m_at >= m_text.size() || (m_text[m_at] != '[' && m_text[m_at] != '(')) {
            return false;
        }
        ++m_at;
        for (;;) {
            SkipSpace();
            if (m_at >= m_text.size()) {
                return false;
            }
            const char c = m_text[m_at];
            if (c == '"') {
                std::string value;
                ++m_at;
                // A doubled quote is a quote inside the text.
                while (m_at < m_text.size() &&
                       (m_text[m_at] != '"' || (m_at + 1 < m_text.size() && m_text[m_at + 1] == '"'))) {
                    value += m_text[m_at];
                    m_at += m_text[m_at] == '"' ? 2 : 1;
                }
                if (m_at >= m_text.size()) {
                    return false;
                }
                ++m_at;
                node.values.push_back(value);
            } else if (std::isalpha(static_cast<unsigned char>(c))) {
                const std::size_t start = m_at;
                WktNode child;
                if (ParseNode(child, depth + 1)) {
                    node.children.push_back(std::move(child));
                } else {
                    // A bare word (an axis direction, "Cartesian"): a value.
                    m_at = start;
                    std::string word;
                    while (m_at < m_text.size() &&
                           (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_')) {
                        word += m_text[m_at++];
                    }
                    node.values.push_back(word);
                }
            } else {
                std::string number;
                while (m_at < m_text.size() && m_text[m_at] != ',' && m_text[m_at] != ']' &&
                       m_text[m_at] != ')' && !std::isspace(static_cast<unsigned char>(m_text[m_at]))) {
                    number += m_text[m_at++];
                }
                if (number.empty()) {
                    return false;
                }
                node.values.push_back(number);
            }
            SkipSpace();
            if (m_at < m_text.size() && m_text[m_at] == ',') {
                ++m_at;
                continue;
            }
            if (m_at < m_text.size() && (m_text[m_at] == ']' || m_text[m_at] == ')')) {
                ++m_at;
                return true;
            }
            return false;
        }
    }

    const std::string& m_text;
    std::size_t m_at = 0;
};

// The unit of a UNIT or LENGTHUNIT node: by its factor to metres.
LengthUnit UnitOfNode(const WktNode& unit)
{
    if (unit.values.size() < 2) {
        return LengthUnit::Unknown;
    }
    double factor = 0.0;
    const std::string& text = unit.values[1];
    const auto result = std::from_chars(text.data(), text.data() + text.size(), factor);
    return result.ec == std::errc{} ? UnitOfFactor(factor) : LengthUnit::Unknown;
}

// The unit node (one of keywords) of a CRS node: its own, else its first axis's.
const WktNode* UnitNodeOf(const WktNode& crs, std::initializer_list<const char*> keywords)
{
    if (const WktNode* unit = crs.Child(keywords)) {
        return unit;
    }
    const WktNode* axis = crs.Child({"AXIS"});
    if (!axis) {
        if (const WktNode* cs = crs.Child({"CS"})) {
            axis = cs->Child({"AXIS"});
        }
    }
    return axis ? axis->Child(keywords) : nullptr;
}

std::optional<LengthUnit> LengthUnitOf(const WktNode& crs)
{
    const WktNode* unit = UnitNodeOf(crs, {"UNIT", "LENGTHUNIT"});
    return unit ? std::optional<LengthUnit>(UnitOfNode(*unit)) : std::nullopt;
}

bool IsOneOf(const std::string& keyword, std::initializer_list<const char*> keywords)
{
    return std::any_of(keywords.begin(), keywords.end(), [&](const char* k) { return keyword == k; });
}

void ReadWktNode(const WktNode& node, FileUnits& units, bool& horizontalFound, bool& verticalFound)
{
    const std::string& k = node.keyword;
    if (IsOneOf(k, {"COMPD_CS", "COMPOUNDCRS", "BOUNDCRS", "SOURCECRS"})) {
        for (const WktNode& child : node.children) {
            ReadWktNode(child, units, horizontalFound, verticalFound);
        }
    } else if (!horizontalFound && IsOneOf(k, {"PROJCS", "PROJCRS", "PROJECTEDCRS", "GEOCCS"})) {
        horizontalFound = true;
        units.horizontal = LengthUnitOf(node).value_or(LengthUnit::Unknown);
    } else if (!horizontalFound &&
               IsOneOf(k, {"GEOGCS", "GEOGCRS", "GEOGRAPHICCRS", "GEODCRS", "GEODETICCRS"})) {
        horizontalFound = true;
        // A geodetic CRS with a length unit (WKT 2) is geocentric; otherwise its axes are angles.
        const WktNode* length = UnitNodeOf(node, {"LENGTHUNIT"});
        units.geographic = length == nullptr;
        units.horizontal = length ? UnitOfNode(*length) : LengthUnit::Unknown;
    } else if (!verticalFound && IsOneOf(k, {"VERT_CS", "VERTCRS", "VERTICALCRS"})) {
        verticalFound = true;
        units.vertical = LengthUnitOf(node).value_or(LengthUnit::Unknown);
    }
}

FileUnits UnitsOfWkt(const CrsInfo& crs)
{
    FileUnits units;
    const std::optional<WktNode> root = CWktParser(crs.wkt).Parse();
    if (!root) {
        return units;
    }
    bool horizontalFound = false;
    bool verticalFound = false;
    ReadWktNode(*root, units, horizontalFound, verticalFound);
    if (!verticalFound && !units.geographic) {
        units.vertical = units.horizontal;
        units.verticalAssumed = true;
    }
    return units;
}

} // namespace

double MetresPerUnit(LengthUnit unit)
{
    switch (unit) {
    case LengthUnit::Foot:
        return kFootMetres;
    case LengthUnit::UsSurveyFoot:
        return kUsSurveyFootMetres;
    case LengthUnit::Metre:
    case LengthUnit::Unknown:
        break;
    }
    return 1.0;
}

const char* UnitName(LengthUnit unit)
{
    switch (unit) {
    case LengthUnit::Metre:
        return "metre";
    case LengthUnit::Foot:
        return "foot";
    case LengthUnit::UsSurveyFoot:
        return "US survey foot";
    case LengthUnit::Unknown:
        break;
    }
    return "unknown";
}

const char* ShownUnitSymbol(LengthUnit unit) { return unit == LengthUnit::Unknown ? "m" : UnitSymbol(unit); }

const char* UnitSymbol(LengthUnit unit)
{
    switch (unit) {
    case LengthUnit::Metre:
        return "m";
    case LengthUnit::Foot:
        return "ft";
    case LengthUnit::UsSurveyFoot:
        return "US ft";
    case LengthUnit::Unknown:
        break;
    }
    return "units";
}

double FromMetres(double metres, LengthUnit unit) { return metres / MetresPerUnit(unit); }

double ToMetres(double length, LengthUnit unit) { return length * MetresPerUnit(unit); }

bool FileUnits::InFeet() const
{
    auto feet = [](LengthUnit u) { return u == LengthUnit::Foot || u == LengthUnit::UsSurveyFoot; };
    return feet(horizontal) || feet(vertical);
}

FileUnits ReadFileUnits(const CrsInfo& crs)
{
    switch (crs.kind) {
    case CrsInfo::Kind::GeoKeys:
        return UnitsOfGeoKeys(crs);
    case CrsInfo::Kind::Wkt:
        return UnitsOfWkt(crs);
    case CrsInfo::Kind::None:
        break;
    }
    return {};
}

std::string DescribeUnits(const FileUnits& units)
{
    const std::string horizontal = units.geographic ? "degree (geographic)" : UnitName(units.horizontal);
    if (units.verticalAssumed) {
        return horizontal + ", heights taken in the same unit";
    }
    if (!units.geographic && units.horizontal == units.vertical) {
        return horizontal;
    }
    return horizontal + " horizontally, " + UnitName(units.vertical) + " vertically";
}

} // namespace plenmark::las
