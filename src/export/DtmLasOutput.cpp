#include "export/DtmLasOutput.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "filter/CellHeight.h"
#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "las/CLasFile.h"
#include "las/CPointBlock.h"

namespace plenmark::output {

namespace {

constexpr double kDtmHeightPower = 1.0;

// (v - offset) * (1 / scale) truncated to the 32 bits of a record field; refused when it does not fit,
// where a plain conversion would be undefined.
std::int32_t RawCoordinate(double v, double offset, double scale, const char* axis)
{
    const double raw = std::trunc((v - offset) * (1.0 / scale));
    if (!(raw >= -2147483648.0 && raw <= 2147483647.0)) {
        std::ostringstream text;
        text.precision(15);
        text << "The DTM " << axis << " coordinate " << v << " does not fit the LAS record (raw value " << raw
             << " beyond the 32-bit range); expected a value within the scale and offset of the header.";
        throw grid::CCoreException(text.str());
    }
    return static_cast<std::int32_t>(raw);
}

// Puts the DTM header values and point list in place for one write and restores the loaded ones on
// destruction, whether or not the write succeeded.
class CSwappedPoints {
public:
    CSwappedPoints(las::CLasFile& cloud, std::vector<las::LASPoint*>& dtmPoints)
        : m_cloud(cloud), m_header(*cloud.GetHeader()), m_savedCount(m_header.numberOfPointRecords),
          m_savedCount64(m_header.numberOfPointRecords64), m_savedMaxZ(m_header.maxZ),
          m_savedMinZ(m_header.minZ)
    {
        m_savedPoints.swap(cloud.GetPointList());
        cloud.GetPointList().swap(dtmPoints);
    }
    ~CSwappedPoints()
    {
        m_cloud.GetPointList().swap(m_savedPoints);
        m_header.numberOfPointRecords = m_savedCount;
        m_header.numberOfPointRecords64 = m_savedCount64;
        m_header.maxZ = m_savedMaxZ;
        m_header.minZ = m_savedMinZ;
    }
    CSwappedPoints(const CSwappedPoints&) = delete;
    CSwappedPoints& operator=(const CSwappedPoints&) = delete;

private:
    las::CLasFile& m_cloud;
    las::LASHeader& m_header;
    std::uint32_t m_savedCount;
    std::uint64_t m_savedCount64;
    double m_savedMaxZ;
    double m_savedMinZ;
    std::vector<las::LASPoint*> m_savedPoints;
};

} // namespace

void FillDtmPoint(const las::CLasFile& cloud, const DtmCells& dtm, las::LASPoint& point, int r, int c)
{
    const las::LASHeader& header = *cloud.GetHeader();
    const las::LASPoint* source = dtm.cellPoints[r][c];
    const bool ownPoint = source != nullptr;
    if (!ownPoint) {
        source = cloud.GetPointList().front();
    }
    std::memcpy(point.GetRecordBytes(), source->GetRecordBytes(),
                static_cast<std::size_t>(point.GetRecordLength()));

    const double cx = dtm.geometry.CentreX(r);
    const double cy = dtm.geometry.CentreY(c);
    const grid::Point3D& cell = dtm.xyz[r][c];
    double h = cell.z;
    if (!ownPoint || cell.x != cx || cell.y != cy) {
        grid::Point3D estimate;
        filter::EstimateCellHeight(dtm.xyz, r, c, estimate, kDtmHeightPower);
        h = estimate.z;
    }
    point.SetX(RawCoordinate(cx, header.xOffset, header.xScaleFactor, "X"));
    point.SetY(RawCoordinate(cy, header.yOffset, header.yScaleFactor, "Y"));
    point.SetZ(RawCoordinate(h, header.zOffset, header.zScaleFactor, "Z"));
}

namespace {

// Builds the DTM's points and hands the cloud, with the DTM's header values and points in place, to write.
template <typename Write> bool WriteDtmPoints(las::CLasFile& cloud, const DtmCells& dtm, Write&& write)
{
    las::LASHeader* header = cloud.GetHeader();
    if (header == nullptr || cloud.GetPointList().empty() || dtm.xyz.empty()) {
        return false;
    }
    const grid::Point3DGrid& grid = dtm.xyz;
    const int rows = grid.rows();
    const int cols = grid.cols();
    const std::size_t count = grid.size();
    if (count > 0xFFFFFFFFu) {
        throw grid::CCoreException("The DTM of " + std::to_string(count) +
                                   " cells has more points than a LAS 1.3 file can count.");
    }
    if (rows > kMaxDtmLasSide || cols > kMaxDtmLasSide) {
        throw grid::CCoreException("The DTM of " + std::to_string(rows) + " rows x " + std::to_string(cols) +
                                   " columns can't be written as a DTM LAS: its rows and columns travel in "
                                   "16-bit intensities, at most " +
                                   std::to_string(kMaxDtmLasSide) +
                                   "; write the DTM text or raster instead.");
    }
    // Formats with waveform packets (4, 5, 9, 10) can't carry a DTM: the packets belong to real pulses.
    const int format = header->pointDataFormatId;
    if (format > 8 || (format > 3 && format < 6)) {
        throw grid::CCoreException(kUnknownPointFormat);
    }
    las::CPointBlock block = las::CPointBlock::Create(header->pointDataFormatId, count);

    // Z extremes of the DTM heights themselves (not of the estimates); a NaN height changes neither.
    double maxZ = grid[0][0].z;
    double minZ = grid[0][0].z;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const double z = grid[r][c].z;
            if (z > maxZ) {
                maxZ = z;
            }
            if (z < minZ) {
                minZ = z;
            }
            las::LASPoint& point = *block.GetPoint(static_cast<std::size_t>(r) * cols + c);
            FillDtmPoint(cloud, dtm, point, r, c);
            point.SetClassification(static_cast<std::uint8_t>(dtm.labels[r][c] & 0xFF));
        }
    }
    // The grid's dimensions travel in the intensities of the first two points; a one-cell DTM has no
    // second point for the column count.
    block.GetPoint(0)->SetIntensity(static_cast<std::uint16_t>(rows));
    if (count > 1) {
        block.GetPoint(1)->SetIntensity(static_cast<std::uint16_t>(cols));
    }

    std::vector<las::LASPoint*> dtmPoints;
    block.FillPointList(dtmPoints);
    {
        CSwappedPoints swapped(cloud, dtmPoints);
        las::SetPointCount(*header, count);
        header->maxZ = maxZ;
        header->minZ = minZ;
        write();
    }
    return true;
}

} // namespace

bool WriteDtmLas(las::CLasFile& cloud, const DtmCells& dtm, const std::string& path,
                 const grid::Progress& progress)
{
    return WriteDtmPoints(cloud, dtm, [&] { cloud.Write(path, progress); });
}

bool WriteDtmLas(las::CLasFile& cloud, const DtmCells& dtm, std::ostream& out)
{
    return WriteDtmPoints(cloud, dtm, [&] { cloud.Write(out); });
}

} // namespace plenmark::output
