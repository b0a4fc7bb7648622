#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plenmark::las {

class CLasFile;

// The coordinate reference system a cloud declares, as its VLRs carry it: the three GeoTIFF key records
// or an OGC WKT text, not interpreted here (that needs a CRS library; see the raster output).
struct CrsInfo {
    enum class Kind { None, GeoKeys, Wkt };

    Kind kind = Kind::None;
    // GeoKeys: the GeoKeyDirectory as 16-bit values (header of four, then four per key), the
    // GeoDoubleParams and the GeoAsciiParams up to their first NUL. The last two may be empty.
    std::vector<std::uint16_t> geoKeyDirectory;
    std::vector<double> geoDoubleParams;
    std::string geoAsciiParams;
    // Wkt: the text up to its first NUL.
    std::string wkt;
    // Why a CRS record that is present was not taken (a truncated or empty key directory); empty when
    // nothing was passed over.
    std::string ignored;

    bool HasCrs() const { return kind != Kind::None; }
    bool operator==(const CrsInfo&) const = default;
};

// User id and record ids of the CRS VLRs.
inline constexpr const char* kProjectionUserId = "LASF_Projection";
inline constexpr std::uint16_t kGeoKeyDirectoryRecord = 34735;
inline constexpr std::uint16_t kGeoDoubleParamsRecord = 34736;
inline constexpr std::uint16_t kGeoAsciiParamsRecord = 34737;
inline constexpr std::uint16_t kOgcWktRecord = 2112;

// The CRS of a file whose header and VLRs have been read. LAS 1.0 to 1.3 take the GeoKeys and fall back
// on a WKT record some writers add; LAS 1.4 takes the WKT record and falls back on GeoKeys (which it
// allows for the legacy point formats). Only the VLRs before the points are searched. Never throws: a
// file without a usable record gives Kind::None, with `ignored` saying what was passed over.
CrsInfo ReadCrs(const CLasFile& file);

// The bit of a 1.4 header's global encoding that says the CRS is WKT.
inline constexpr std::uint16_t kWktGlobalEncodingBit = 0x10;

// Gives file the CRS crs in place of the one it declares: every projection VLR (GeoKeys and WKT) is
// taken out and crs's records added, the three GeoKey records or one WKT record (NUL-terminated). A
// 1.4 file gets the WKT bit of its global encoding set for WKT and cleared for GeoKeys; crs of Kind::None
// leaves the file without a CRS. Throws CLasException (kWriteVlrError) as CLasFile::ReplaceVlrs does.
void AssignCrs(CLasFile& file, const CrsInfo& crs);

} // namespace plenmark::las
