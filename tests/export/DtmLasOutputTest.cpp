#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "export/DtmLasOutput.h"
#include "grid/CCoreException.h"
#include "las/CLasException.h"
#include "las/CPointBlock.h"
#include "model/CLidarModel.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"

namespace plenmark::output {
namespace {

using las::test::Bytes;
using las::test::CTempDir;

DtmCells CellsOf(const model::CLidarModel& model)
{
    return {model.m_xyzGrid, model.m_labels, model.m_cellPoints, model.Geometry()};
}

// Header values that no DTM here reaches, to tell what the write took from the DTM from what it kept.
constexpr double kLoadedMaxZ = 999.0;
constexpr double kLoadedMinZ = -5.0;
constexpr std::uint32_t kLoadedFirstReturns = 7;

// Puts into model a DTM as the DTM generation leaves it, over a cloud of the given format with
// rows x cols + 1 points, scale 0.5 and offsets 0. Cell (r, c) has the size 2, its lower-left corner at
// (10 + 2r, 20 + 2c), stores its centre and the height 100 + p (p = r * cols + c), and its own point is
// file point rows * cols - p, so that the first point of the file belongs to no cell. File point i has
// intensity 60 + i, GPS time 1.5 i, user data i, point source 1000 + i and the classification byte 0x25.
// Cells are labelled 2 and 1 in turn. versionMinor 4 makes the header a 1.4 one.
void MakeDtm(model::CLidarModel& model, int rows, int cols, int format, int versionMinor = 2)
{
    const int n = rows * cols;
    test::CloudSpec spec;
    spec.minX = 10.0;
    spec.maxX = 10.0 + 2.0 * rows;
    spec.minY = 20.0;
    spec.maxY = 20.0 + 2.0 * cols;
    spec.scale = 0.5;
    spec.format = format;
    spec.versionMinor = versionMinor;
    spec.points.assign(static_cast<std::size_t>(n) + 1, {11.0, 21.0, 100.0});
    std::unique_ptr<model::CLidarModel> cloud = test::MakeCloud(spec);
    static_cast<las::CLasFile&>(model) = std::move(static_cast<las::CLasFile&>(*cloud));
    las::LASHeader& header = *model.GetHeader();
    header.maxZ = kLoadedMaxZ;
    header.minZ = kLoadedMinZ;
    header.numberOfPointsByReturn[0] = kLoadedFirstReturns;
    for (int i = 0; i <= n; ++i) {
        las::LASPoint& point = *model.GetPointList()[i];
        point.SetIntensity(static_cast<std::uint16_t>(60 + i));
        point.SetGpsTime(1.5 * i);
        point.SetUserData(static_cast<std::uint8_t>(i));
        point.SetPointSourceId(static_cast<std::uint16_t>(1000 + i));
        point.SetClassification(0x25);
    }
    model.m_cellSize = 2.0;
    model.m_xyzGrid.assign(rows, cols);
    model.m_labels.assign(rows, cols);
    model.m_cellPoints.assign(rows, cols, las::kNoPoint);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int p = r * cols + c;
            model.m_xyzGrid[r][c] = {11.0 + 2.0 * r, 21.0 + 2.0 * c, 100.0 + p};
            model.m_labels[r][c] = p % 2 == 0 ? 2 : 1;
            model.m_cellPoints[r][c] = static_cast<std::uint32_t>(n - p);
        }
    }
}

// One line per row of a rows x cols DTM, the value of each of its points separated by blanks.
std::string Picture(int rows, int cols, const std::function<std::string(int p)>& value)
{
    std::string text;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (c > 0) {
                text += ' ';
            }
            text += value(r * cols + c);
        }
        text += '\n';
    }
    return text;
}

std::string Picture(int rows, int cols, const las::CLasFile& file,
                    const std::function<std::int64_t(const las::LASPoint&)>& field)
{
    return Picture(rows, cols, [&](int p) { return std::to_string(field(*file.GetPointList()[p])); });
}

TEST(WriteDtmLas, OnePointPerCellRowByRowAtTheCellCentres)
{
    struct Case {
        const char* name;
        int rows;
        int cols;
        std::vector<std::int64_t> rowX;       // raw X of the points of each row
        std::vector<std::int64_t> colY;       // raw Y of the points of each column
        std::vector<std::int64_t> dimensions; // intensities of points 0 and 1
    };
    const Case cases[] = {
        {"3 x 4", 3, 4, {22, 26, 30}, {42, 46, 50, 54}, {3, 4}},
        {"4 x 3: row 3 at X 34", 4, 3, {22, 26, 30, 34}, {42, 46, 50}, {4, 3}},
        {"1 x 1: no point 1", 1, 1, {22}, {42}, {1}},
        {"1 x 3", 1, 3, {22}, {42, 46, 50}, {1, 3}},
        {"3 x 1", 3, 1, {22, 26, 30}, {42}, {3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string path = (dir.path() / "dtm.las").string();
        model::CLidarModel model;
        MakeDtm(model, c.rows, c.cols, 0);
        ASSERT_TRUE(WriteDtmLas(model, CellsOf(model), path));

        las::CLasFile written;
        test::ReadLas(written, path);
        const int n = c.rows * c.cols;
        ASSERT_EQ(written.GetHeader()->numberOfPointRecords, static_cast<std::uint32_t>(n));
        ASSERT_EQ(written.GetPointList().size(), static_cast<std::size_t>(n));
        // Raw X, Y at scale 0.5 of the cell centres.
        EXPECT_EQ(Picture(c.rows, c.cols,
                          [&](int p) {
                              const las::LASPoint& point = *written.GetPointList()[p];
                              return std::to_string(point.GetX()) + "," + std::to_string(point.GetY());
                          }),
                  Picture(c.rows, c.cols, [&](int p) {
                      return std::to_string(c.rowX[p / c.cols]) + "," + std::to_string(c.colY[p % c.cols]);
                  }));
        // The own heights of cells whose stored position is their centre, raw at scale 0.5.
        EXPECT_EQ(Picture(c.rows, c.cols, written, [](const las::LASPoint& point) { return point.GetZ(); }),
                  Picture(c.rows, c.cols, [](int p) { return std::to_string(2 * (100 + p)); }));
        EXPECT_EQ(Picture(c.rows, c.cols, written,
                          [](const las::LASPoint& point) { return point.GetClassification(); }),
                  Picture(c.rows, c.cols, [](int p) { return p % 2 == 0 ? "2" : "1"; }));
        // The grid's dimensions in the first two points, the own point's intensity in all others.
        EXPECT_EQ(
            Picture(c.rows, c.cols, written, [](const las::LASPoint& point) { return point.GetIntensity(); }),
            Picture(c.rows, c.cols, [&](int p) {
                return std::to_string(p < static_cast<int>(c.dimensions.size()) ? c.dimensions[p]
                                                                                : 60 + n - p);
            }));
    }
}

TEST(WriteDtmLas, CopiesTheCellsOwnRecordOrTheFirstPointAndEstimatesHeightsOffCentre)
{
    CTempDir dir;
    const std::string path = (dir.path() / "dtm.las").string();
    model::CLidarModel model;
    MakeDtm(model, 3, 4, 1);
    const double heights[3][4] = {
        {100.0, 99.0, 101.0, 101.5},
        {102.0, 102.5, 104.5, 103.0},
        {103.5, 104.0, 101.5, 103.0},
    };
    const int labels[3][4] = {{2, 2, 1, 2}, {1, 2, 2, 1}, {2, 1, 1, 2}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            model.m_xyzGrid[r][c].z = heights[r][c];
            model.m_labels[r][c] = labels[r][c];
        }
    }
    // Cell (0, 1) has no point of its own. Cell (2, 2) stores the position of (2, 3), and (1, 2) one at
    // the distance sqrt(1e-11) from that of (0, 1), which weighs 1 / 1e-11 at power 1 like the cell's own
    // position: the estimates of both pairs are the means of their heights.
    model.m_cellPoints[0][1] = las::kNoPoint;
    model.m_xyzGrid[1][2].x = 11.0 + 3.1622776601683795e-6;
    model.m_xyzGrid[1][2].y = 23.0;
    model.m_xyzGrid[2][2].x = 15.0;
    model.m_xyzGrid[2][2].y = 27.0;
    // The lowest point of cell (1, 2).
    las::LASPoint& lowest = *model.GetPointList()[6];
    lowest.SetGpsTime(12.5);
    lowest.SetIntensity(80);

    const las::LASHeader loadedHeader = *model.GetHeader();
    const std::vector<las::LASPoint*> loadedPoints = model.GetPointList();
    const grid::Point3DGrid loadedGrid = model.m_xyzGrid;
    ASSERT_TRUE(WriteDtmLas(model, CellsOf(model), path));

    las::CLasFile written;
    test::ReadLas(written, path);
    ASSERT_EQ(written.GetPointList().size(), 12u);
    // Own heights where the cell stores its centre, (2, 3) included; the means of the pairs, 101.75 at
    // (0, 1) and (1, 2) and 102.25 at (2, 2), truncated at scale 0.5.
    EXPECT_EQ(Picture(3, 4, written, [](const las::LASPoint& point) { return point.GetZ(); }),
              "200 203 202 203\n"
              "204 205 203 206\n"
              "207 208 204 206\n");
    EXPECT_EQ(Picture(3, 4, written, [](const las::LASPoint& point) { return point.GetClassification(); }),
              "2 2 1 2\n"
              "1 2 2 1\n"
              "2 1 1 2\n");

    // Every other byte of a record is that of the cell's own point, or of the first point of the file.
    const int sources[12] = {12, 0, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    for (int p = 0; p < 12; ++p) {
        const las::LASPoint& point = *written.GetPointList()[p];
        const las::LASPoint& source = *loadedPoints[sources[p]];
        Bytes expected(source.GetRecordBytes(), source.GetRecordBytes() + source.GetRecordLength());
        Bytes actual(point.GetRecordBytes(), point.GetRecordBytes() + point.GetRecordLength());
        const std::size_t xyzBytes = 12;
        const std::size_t lastOwnByte = p < 2 ? 13 : xyzBytes - 1;
        for (std::size_t i = 0; i <= lastOwnByte; ++i) {
            expected[i] = actual[i];
        }
        expected[las::test::kClassificationInRecord] = actual[las::test::kClassificationInRecord];
        EXPECT_EQ(las::test::DescribeDifference(expected, actual), "") << "point " << p;
    }
    EXPECT_EQ(written.GetPointList()[0]->GetIntensity(), 3);
    EXPECT_EQ(written.GetPointList()[1]->GetIntensity(), 4);
    EXPECT_EQ(written.GetPointList()[6]->GetGpsTime(), 12.5);
    EXPECT_EQ(written.GetPointList()[6]->GetIntensity(), 80);

    // The file's header: the DTM's count, and its counts by return and box those of the records written
    // (cell centres, the estimates' heights), not the loaded ones'; all else the loaded header's.
    const las::LASHeader& header = *written.GetHeader();
    EXPECT_EQ(header.numberOfPointRecords, 12u);
    EXPECT_EQ(test::HeaderAgainstPoints(written), "");
    EXPECT_NE(header.numberOfPointsByReturn, loadedHeader.numberOfPointsByReturn);
    EXPECT_EQ(header.xScaleFactor, loadedHeader.xScaleFactor);
    EXPECT_EQ(header.zOffset, loadedHeader.zOffset);
    EXPECT_EQ(header.pointDataFormatId, 1);

    // The model in memory is as before.
    EXPECT_EQ(model.GetHeader()->numberOfPointRecords, 13u);
    EXPECT_EQ(model.GetHeader()->maxZ, kLoadedMaxZ);
    EXPECT_EQ(model.GetHeader()->minZ, kLoadedMinZ);
    EXPECT_EQ(model.GetPointList(), loadedPoints);
    EXPECT_EQ(model.m_xyzGrid, loadedGrid);
}

// The writer fills each block of records through one point of the format, carries the raw X of a row
// from cell to cell and shares the cells among threads mid-row: every record must still be the one the
// cell makes alone, at any thread count and in every format, whatever the cell before it held.
TEST(WriteDtmLas, EveryRecordIsTheOneItsCellMakesAloneAtAnyThreadCount)
{
    constexpr int kRows = 7;
    constexpr int kCols = 13;
    for (const int format : {0, 1, 2, 3, 6, 7, 8}) {
        model::CLidarModel model;
        MakeDtm(model, kRows, kCols, format, format >= las::kFirstLas14PointFormat ? 4 : 2);
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kCols; ++c) {
                const int p = r * kCols + c;
                // Every third cell without a point of its own, every fourth off its centre; labels
                // beyond a byte.
                if (p % 3 == 1) {
                    model.m_cellPoints[r][c] = las::kNoPoint;
                }
                if (p % 4 == 2) {
                    model.m_xyzGrid[r][c].x += 0.25 * (c % 3);
                    model.m_xyzGrid[r][c].y -= 0.125 * (r % 2 + 1);
                }
                model.m_xyzGrid[r][c].z = 100.0 + (p * 37 % 11);
                model.m_labels[r][c] = 256 * (p % 3) + (p % 2 == 0 ? 2 : 1);
            }
        }
        const DtmCells cells = CellsOf(model);
        std::vector<Bytes> expected;
        for (int p = 0; p < kRows * kCols; ++p) {
            const las::CPointBlock block = las::CPointBlock::Create(format, 1);
            las::LASPoint& point = *block.GetPoint(0);
            FillDtmPoint(model, cells, point, p / kCols, p % kCols);
            point.SetClassification(static_cast<std::uint8_t>(model.m_labels[p / kCols][p % kCols] & 0xFF));
            if (p < 2) {
                point.SetIntensity(static_cast<std::uint16_t>(p == 0 ? kRows : kCols));
            }
            expected.emplace_back(point.GetRecordBytes(), point.GetRecordBytes() + point.GetRecordLength());
        }
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << threads << " threads");
            CTempDir dir;
            const std::string path = (dir.path() / "dtm.las").string();
            model.SetThreadCount(threads);
            ASSERT_TRUE(WriteDtmLas(model, cells, path, threads));
            las::CLasFile written;
            test::ReadLas(written, path);
            ASSERT_EQ(written.GetPointList().size(), expected.size());
            for (std::size_t p = 0; p < expected.size(); ++p) {
                const las::LASPoint& point = *written.GetPointList()[p];
                const Bytes actual(point.GetRecordBytes(), point.GetRecordBytes() + point.GetRecordLength());
                EXPECT_EQ(las::test::DescribeDifference(expected[p], actual), "") << "point " << p;
            }
        }
    }
}

// A model whose disk takes the first step of a write (the header) and refuses to open every later one.
class CFullDiskModel : public model::CLidarModel {
public:
    bool m_full = false;

protected:
    std::unique_ptr<std::ostream> OpenWriteStep(const std::string& path, bool append) const override
    {
        return m_full && append ? nullptr : CLidarModel::OpenWriteStep(path, append);
    }
};

std::string ErrorOfWrite(model::CLidarModel& model, const std::string& path)
{
    try {
        WriteDtmLas(model, CellsOf(model), path);
    } catch (const grid::CCoreException& error) {
        return error.what();
    } catch (const las::CLasException& error) {
        return error.GetErrorText();
    }
    return "";
}

TEST(WriteDtmLas, FailuresLeaveTheTargetAsItWasAndRestoreTheModel)
{
    struct Case {
        const char* name;
        int format;
        double yOffset;
        bool heightNaN;
        bool diskFull;
        std::string error; // the whole text, or its start followed by "..."
    };
    const Case cases[] = {
        {"format 4", 4, 0.0, false, false, kUnknownPointFormat},
        {"format 5", 5, 0.0, false, false, kUnknownPointFormat},
        {"Y beyond the 32-bit range", 0, 1e10, false, false, "The DTM Y coordinate 21 does not fit..."},
        {"height not a number", 0, 0.0, true, false, "The DTM Z coordinate nan does not fit..."},
        {"disk refuses the points", 0, 0.0, false, true, las::kWriteFileOpenError},
    };
    const Bytes oldTarget(300, 0x4F);
    for (const Case& c : cases) {
        for (bool targetExists : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (targetExists ? ", target exists" : ", no target"));
            CTempDir dir;
            const auto target = dir.path() / "dtm.las";
            if (targetExists) {
                las::test::WriteFileBytes(target, oldTarget);
            }
            CFullDiskModel model;
            MakeDtm(model, 3, 4, c.format);
            model.m_full = c.diskFull;
            model.GetHeader()->yOffset = c.yOffset;
            if (c.heightNaN) {
                model.m_xyzGrid[1][3].z = std::numeric_limits<double>::quiet_NaN();
            }
            const std::vector<las::LASPoint*> loadedPoints = model.GetPointList();

            const std::string error = ErrorOfWrite(model, target.string());
            if (c.error.ends_with("...")) {
                EXPECT_EQ(error.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3))
                    << error;
            } else {
                EXPECT_EQ(error, c.error);
            }
            EXPECT_EQ(dir.Files(),
                      targetExists ? std::vector<std::string>{"dtm.las"} : std::vector<std::string>{});
            if (targetExists) {
                EXPECT_EQ(las::test::ReadFileBytes(target), oldTarget);
            }
            EXPECT_EQ(model.GetHeader()->numberOfPointRecords, 13u);
            EXPECT_EQ(model.GetHeader()->maxZ, kLoadedMaxZ);
            EXPECT_EQ(model.GetHeader()->minZ, kLoadedMinZ);
            EXPECT_EQ(model.GetPointList(), loadedPoints);
        }
    }
}

TEST(WriteDtmLas, RawCoordinatesUpToTheEdgesOfThe32BitRange)
{
    // The cell centre X = 11 at scale 0.5: raw = trunc((11 - offset) * 2).
    struct Case {
        double xOffset;
        std::optional<std::int32_t> rawX; // none: refused
    };
    const Case cases[] = {
        {-1073741812.75, 2147483647},     // 2147483647.5
        {-1073741813.25, std::nullopt},   // 2147483648.5
        {1073741835.25, -2147483647 - 1}, // -2147483648.5
        {1073741835.75, std::nullopt},    // -2147483649.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xOffset);
        CTempDir dir;
        const std::string path = (dir.path() / "dtm.las").string();
        model::CLidarModel model;
        MakeDtm(model, 1, 1, 0);
        model.GetHeader()->xOffset = c.xOffset;
        if (!c.rawX) {
            EXPECT_THROW(WriteDtmLas(model, CellsOf(model), path), grid::CCoreException);
            EXPECT_TRUE(dir.Files().empty());
            continue;
        }
        ASSERT_TRUE(WriteDtmLas(model, CellsOf(model), path));
        las::CLasFile written;
        test::ReadLas(written, path);
        EXPECT_EQ(written.GetPointList()[0]->GetX(), *c.rawX);
    }
}

// A 1.4 cloud gives a 1.4 DTM of its own format, counted in 64 bits (and in the legacy field only for
// the legacy formats); the 1.4 formats keep the flags of their source points beside the new class.
// The formats with waveform packets are refused.
TEST(WriteDtmLas, Las14CloudsGiveLas14DtmsCountedIn64Bits)
{
    for (int format : {3, 6, 7, 8, 9, 10}) {
        SCOPED_TRACE("format " + std::to_string(format));
        CTempDir dir;
        const std::string path = (dir.path() / "dtm.las").string();
        model::CLidarModel model;
        MakeDtm(model, 3, 4, format, 4);
        for (las::LASPoint* point : model.GetPointList()) {
            point->SetSynthetic(true);
            point->SetOverlap(true);
        }
        const las::LASHeader loaded = *model.GetHeader();
        if (format >= 9) {
            EXPECT_EQ(ErrorOfWrite(model, path), kUnknownPointFormat);
            EXPECT_TRUE(dir.Files().empty());
            continue;
        }
        ASSERT_TRUE(WriteDtmLas(model, CellsOf(model), path));
        EXPECT_EQ(model.GetHeader()->numberOfPointRecords, loaded.numberOfPointRecords);
        EXPECT_EQ(model.GetHeader()->numberOfPointRecords64, loaded.numberOfPointRecords64);

        las::CLasFile written;
        test::ReadLas(written, path);
        const las::LASHeader& header = *written.GetHeader();
        EXPECT_EQ(header.versionMinor, 4);
        EXPECT_EQ(header.headerSize, las::kLas14HeaderSize);
        EXPECT_EQ(header.pointDataFormatId, format);
        EXPECT_EQ(las::PointCount(header), 12u);
        EXPECT_EQ(header.numberOfPointRecords64, 12u);
        EXPECT_EQ(header.numberOfPointRecords, format < 6 ? 12u : 0u);
        ASSERT_EQ(written.GetPointList().size(), 12u);
        EXPECT_EQ(
            Picture(3, 4, written, [](const las::LASPoint& point) { return point.GetClassification(); }),
            Picture(3, 4, [](int p) { return p % 2 == 0 ? "2" : "1"; }));
        for (const las::LASPoint* point : written.GetPointList()) {
            EXPECT_EQ(point->IsSynthetic(), format >= 6);
            EXPECT_EQ(point->IsOverlap(), format >= 6);
        }
    }
}

TEST(WriteDtmLas, WithoutPointsNothingIsWritten)
{
    CTempDir dir;
    model::CLidarModel model;
    EXPECT_FALSE(WriteDtmLas(model, CellsOf(model), (dir.path() / "dtm.las").string()));
    EXPECT_TRUE(dir.Files().empty());
}

} // namespace
} // namespace plenmark::output
