#include "export/DtmLasOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "filter/CellHeight.h"
#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "grid/ParallelFor.h"
#include "las/CLasFile.h"
#include "las/LASPoints.h"

namespace plenmark::output {

namespace {

constexpr double kDtmHeightPower = 1.0;

// (v - offset) * (1 / scale) truncated to the 32 bits of a record field; refused when it does not fit,
// where a plain conversion would be undefined.
std::int32_t RawCoordinate(double v, double offset, double scale, const char* axis)
{
    const double scaled = (v - offset) * (1.0 / scale);
    // trunc(scaled) lies in the 32-bit range exactly when scaled lies strictly between these bounds; the
    // conversion then truncates toward zero itself, without a call to trunc.
    if (!(scaled > -2147483649.0 && scaled < 2147483648.0)) {
        const double raw = std::trunc(scaled);
        std::ostringstream text;
        text.precision(15);
        text << "The DTM " << axis << " coordinate " << v << " does not fit the LAS record (raw value " << raw
             << " beyond the 32-bit range); expected a value within the scale and offset of the header.";
        throw grid::CCoreException(text.str());
    }
    return static_cast<std::int32_t>(scaled);
}

// Puts the DTM header values in place for one write and restores the loaded ones on destruction,
// whether or not the write succeeded.
class CDtmHeader {
public:
    CDtmHeader(las::LASHeader& header, std::size_t count, double maxZ, double minZ)
        : m_header(header), m_savedCount(header.numberOfPointRecords),
          m_savedCount64(header.numberOfPointRecords64), m_savedMaxZ(header.maxZ), m_savedMinZ(header.minZ)
    {
        las::SetPointCount(header, count);
        header.maxZ = maxZ;
        header.minZ = minZ;
    }
    ~CDtmHeader()
    {
        m_header.numberOfPointRecords = m_savedCount;
        m_header.numberOfPointRecords64 = m_savedCount64;
        m_header.maxZ = m_savedMaxZ;
        m_header.minZ = m_savedMinZ;
    }
    CDtmHeader(const CDtmHeader&) = delete;
    CDtmHeader& operator=(const CDtmHeader&) = delete;

private:
    las::LASHeader& m_header;
    std::uint32_t m_savedCount;
    std::uint64_t m_savedCount64;
    double m_savedMaxZ;
    double m_savedMinZ;
};

// Cells whose source records are looked up in one go before any of them is filled: the records lie in
// file order, not in grid order, and a loop that does nothing but load them keeps many loads from memory
// in flight at once, where the filling loop would wait for each. 512 records fit the first-level cache.
constexpr std::size_t kGatherCells = 512;

// The source record of cell (r, c): the cell's own point, or the first point.
const las::LASPoint* SourceOf(const las::CLasFile& cloud, const DtmCells& dtm, int r, int c)
{
    const std::uint32_t index = dtm.cellPoints[r][c];
    const std::vector<las::LASPoint*>& points = cloud.GetPointList();
    return index == las::kNoPoint  ? points.front()
           : index < points.size() ? points[index]
                                   : dtm.morePoints->GetPoint(index - points.size());
}

// FillDtmPoint with the cell's source record given, the cell centre's raw X from rawX (the same for a
// whole row) and the height estimate of the cell, where one is needed, from estimateAt(r, c). Point is
// LASPoint or, so that the calls compile to plain loads and stores, the concrete class of the format.
template <typename Point, typename EstimateAt>
void FillDtmRecord(const las::CLasFile& cloud, const DtmCells& dtm, Point& point, int r, int c,
                   const las::LASPoint* source, std::int32_t rawX, EstimateAt&& estimateAt)
{
    const las::LASHeader& header = *cloud.GetHeader();
    const bool ownPoint = dtm.cellPoints[r][c] != las::kNoPoint;
    std::memcpy(point.GetRecordBytes(), source->GetRecordBytes(),
                static_cast<std::size_t>(point.GetRecordLength()));

    const double cx = dtm.geometry.CentreX(r);
    const double cy = dtm.geometry.CentreY(c);
    const grid::Point3D& cell = dtm.xyz[r][c];
    double h = cell.z;
    if (!ownPoint || cell.x != cx || cell.y != cy) {
        h = estimateAt(r, c);
    }
    point.SetX(rawX);
    point.SetY(RawCoordinate(cy, header.yOffset, header.yScaleFactor, "Y"));
    point.SetZ(RawCoordinate(h, header.zOffset, header.zScaleFactor, "Z"));
}

// The raw X of row r's cell centres.
std::int32_t RawCentreX(const las::CLasFile& cloud, const DtmCells& dtm, int r)
{
    const las::LASHeader& header = *cloud.GetHeader();
    return RawCoordinate(dtm.geometry.CentreX(r), header.xOffset, header.xScaleFactor, "X");
}

// Estimates for cells in row-major order, two side by side: the estimate of a cell's right neighbour is
// kept for the neighbour's turn. Nearly every cell needs one, as its stored position is its point's.
class CPairedEstimates {
public:
    explicit CPairedEstimates(const grid::Point3DGrid& xyz) : m_xyz(xyz), m_weights(kDtmHeightPower) {}
    double operator()(int r, int c)
    {
        if (r == m_keptRow && c == m_keptCol) {
            return m_kept;
        }
        if (c + 1 >= m_xyz.cols()) {
            return filter::EstimateCellHeight(m_xyz, r, c, m_weights);
        }
        double pair[2];
        filter::EstimateCellHeightPair(m_xyz, r, c, m_weights, pair);
        m_keptRow = r;
        m_keptCol = c + 1;
        m_kept = pair[1];
        return pair[0];
    }

private:
    const grid::Point3DGrid& m_xyz;
    filter::CWeightCache m_weights;
    int m_keptRow = -1;
    int m_keptCol = -1;
    double m_kept = 0.0;
};

} // namespace

void FillDtmPoint(const las::CLasFile& cloud, const DtmCells& dtm, las::LASPoint& point, int r, int c)
{
    filter::CWeightCache weights(kDtmHeightPower);
    FillDtmPoint(cloud, dtm, point, r, c, weights);
}

void FillDtmPoint(const las::CLasFile& cloud, const DtmCells& dtm, las::LASPoint& point, int r, int c,
                  filter::CWeightCache& weights)
{
    const las::LASPoint* source = SourceOf(cloud, dtm, r, c);
    FillDtmRecord(cloud, dtm, point, r, c, source, RawCentreX(cloud, dtm, r),
                  [&](int i, int j) { return filter::EstimateCellHeight(dtm.xyz, i, j, weights); });
}

namespace {

// The records of cells begin .. end - 1 (row-major) into bytes, recordLength apart, through one point
// of the concrete class Point, whose record is copied out after each cell. Bytes of a record beyond its
// format's length stay zero, as for any point not read from the file.
template <typename Point>
void FillDtmRangeAs(const las::CLasFile& cloud, const DtmCells& dtm, std::size_t begin, std::size_t end,
                    std::uint8_t* bytes, std::size_t recordLength)
{
    const int rows = dtm.xyz.rows();
    const std::size_t cols = static_cast<std::size_t>(dtm.xyz.cols());
    Point point;
    constexpr std::size_t kLength = Point::kRecordLength;
    const std::size_t copied = std::min(recordLength, kLength);
    CPairedEstimates estimates(dtm.xyz);
    const las::LASPoint* gathered[kGatherCells];
    int r = static_cast<int>(begin / cols);
    int c = static_cast<int>(begin % cols);
    int rawRow = -1;
    std::int32_t rawX = 0;
    for (std::size_t p = begin; p < end; ++p) {
        const std::size_t slot = (p - begin) % kGatherCells;
        if (slot == 0) {
            const std::size_t cells = std::min(kGatherCells, end - p);
            int gr = r;
            int gc = c;
            for (std::size_t k = 0; k < cells; ++k) {
                gathered[k] = SourceOf(cloud, dtm, gr, gc);
                if (static_cast<std::size_t>(++gc) == cols) {
                    gc = 0;
                    ++gr;
                }
            }
            // A record may straddle two cache lines: both ends are fetched.
            for (std::size_t k = 0; k < cells; ++k) {
                const char* object = reinterpret_cast<const char*>(gathered[k]);
                __builtin_prefetch(object);
                __builtin_prefetch(object + sizeof(Point) - 1);
            }
        }
        if (r != rawRow) {
            rawX = RawCentreX(cloud, dtm, r);
            rawRow = r;
        }
        FillDtmRecord(cloud, dtm, point, r, c, gathered[slot], rawX, estimates);
        point.SetClassification(static_cast<std::uint8_t>(dtm.labels[r][c] & 0xFF));
        // The grid's dimensions travel in the intensities of the first two points; a one-cell DTM has no
        // second point for the column count.
        if (p == 0) {
            point.SetIntensity(static_cast<std::uint16_t>(rows));
        } else if (p == 1) {
            point.SetIntensity(static_cast<std::uint16_t>(cols));
        }
        std::uint8_t* out = bytes + (p - begin) * recordLength;
        if (copied == kLength) {
            std::memcpy(out, point.GetRecordBytes(), kLength);
        } else {
            std::memcpy(out, point.GetRecordBytes(), copied);
        }
        if (static_cast<std::size_t>(++c) == cols) {
            c = 0;
            ++r;
        }
    }
}

// FillDtmRangeAs for the point format of the cloud (checked before the threads start).
void FillDtmRange(const las::CLasFile& cloud, const DtmCells& dtm, std::size_t begin, std::size_t end,
                  std::uint8_t* bytes, std::size_t recordLength)
{
    las::WithPointClass(cloud.GetHeader()->pointDataFormatId, [&]<typename Point>() {
        FillDtmRangeAs<Point>(cloud, dtm, begin, end, bytes, recordLength);
    });
}

// Makes the DTM's records on up to threads threads and hands write the source of them, with the DTM's
// header values in place.
template <typename Write>
bool WriteDtmRecords(las::CLasFile& cloud, const DtmCells& dtm, int threads, Write&& write)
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

    // Z extremes of the DTM heights themselves (not of the estimates); a NaN height changes neither.
    double maxZ = grid[0][0].z;
    double minZ = grid[0][0].z;
    for (const grid::Point3D& cell : grid) {
        if (cell.z > maxZ) {
            maxZ = cell.z;
        }
        if (cell.z < minZ) {
            minZ = cell.z;
        }
    }

    // The records are made block by block as the writer asks for them, each block shared among the
    // threads, as many as both this write and the writer allow.
    const std::size_t recordLength = header->pointDataRecordLength;
    auto fill = [&](std::size_t first, std::size_t records, std::uint8_t* bytes, int writerThreads) {
        grid::ParallelFor(std::min(threads, writerThreads), records, [&](std::size_t begin, std::size_t end) {
            FillDtmRange(cloud, dtm, first + begin, first + end, bytes + begin * recordLength, recordLength);
        });
    };
    // A coordinate that does not fit stops the write before the target is touched; the stored file
    // name then stays the loaded one, as when nothing was written.
    const std::string savedName = cloud.GetFileName();
    try {
        CDtmHeader dtmHeader(*header, count, maxZ, minZ);
        write(las::CLasFile::RecordSource(fill));
    } catch (const grid::CCoreException&) {
        cloud.SetFileName(savedName);
        throw;
    }
    return true;
}

} // namespace

bool WriteDtmLas(las::CLasFile& cloud, const DtmCells& dtm, const std::string& path, int threads,
                 const grid::Progress& progress)
{
    return WriteDtmRecords(cloud, dtm, threads, [&](const las::CLasFile::RecordSource& source) {
        cloud.WriteRecords(path, source, progress);
    });
}

bool WriteDtmLas(las::CLasFile& cloud, const DtmCells& dtm, std::ostream& out)
{
    return WriteDtmRecords(
        cloud, dtm, 1, [&](const las::CLasFile::RecordSource& source) { cloud.WriteRecords(out, source); });
}

} // namespace plenmark::output
