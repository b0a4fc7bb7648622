#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "export/DtmTextOutput.h"
#include "grid/CCoreException.h"
#include "model/CLidarModel.h"
#include "support/GridTestSupport.h"
#include "support/LasTestSupport.h"

namespace plenmark::output {
namespace {

using grid::Point3D;
using grid::Point3DGrid;
using las::test::CTempDir;
using test::MakeGrid;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string TextOf(const Point3DGrid& grid)
{
    std::ostringstream out;
    WriteDtmText(grid, out);
    return out.str();
}

TEST(WriteDtmText, DimensionsThenOneLinePerCellRowByRow)
{
    struct Case {
        const char* name;
        std::vector<std::vector<Point3D>> rows;
        std::string expected;
    };
    // X grows with the row and Y with the column, so a walk down the columns would give
    // 2.00;5.00;20.00 as the second cell line and fail. A value that is not finite prints as nan
    // whatever its sign, and an empty grid still gets its dimension line.
    const Case cases[] = {
        {"2 x 3: the fourth cell line is row 1, column 0",
         {{{1.0, 5.0, 10.0}, {1.0, 6.0, 11.0}, {1.0, 7.0, 12.0}},
          {{2.0, 5.0, 20.0}, {2.0, 6.0, 21.0}, {2.0, 7.0, 22.0}}},
         "2 3\n"
         "1.00;5.00;10.00\n1.00;6.00;11.00\n1.00;7.00;12.00\n"
         "2.00;5.00;20.00\n2.00;6.00;21.00\n2.00;7.00;22.00\n"},
        {"two decimals, rounded", {{{1000.5, 2000.25, 123.456}}}, "1 1\n1000.50;2000.25;123.46\n"},
        {"small negatives keep their sign, large values no exponent",
         {{{-0.004, -2.5, 1e6}}, {{0.0, 0.004, -1234567.891}}},
         "2 1\n-0.00;-2.50;1000000.00\n0.00;0.00;-1234567.89\n"},
        {"not finite",
         {{{kNaN, 1.0, kNaN}, {2.0, 3.0, kInf}, {4.0, 5.0, -kInf}}},
         "1 3\nnan;1.00;nan\n2.00;3.00;nan\n4.00;5.00;nan\n"},
        {"empty", {}, "0 0\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextOf(MakeGrid(c.rows)), c.expected) << c.name;
    }
}

// Rounds of blocks are formatted while the round before is written: every thread count gives the text of
// one, over several rounds, and a stream that fails in any round is reported.
TEST(WriteDtmText, EveryThreadCountGivesTheSameTextAndReportsAFailingStream)
{
    const Point3DGrid small = MakeGrid<Point3D>({{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}}});
    // 300 x 300 cells are two rounds of blocks on 2 threads.
    Point3DGrid large(300, 300);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large.data()[i] = {500000.0 + 0.25 * static_cast<double>(i), 5.0e6 - static_cast<double>(i),
                           0.01 * i};
    }
    for (const Point3DGrid* grid : {&small, static_cast<const Point3DGrid*>(&large)}) {
        const std::string text = TextOf(*grid);
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE(testing::Message() << grid->size() << " cells, " << threads << " threads");
            std::ostringstream out;
            WriteDtmText(*grid, out, threads);
            EXPECT_TRUE(out.str() == text);
            for (std::size_t limit :
                 {std::size_t{0}, std::size_t{3}, std::size_t{10}, text.size() / 2 + 7, text.size() - 1}) {
                las::test::CFailingStreamBuf buffer(limit);
                std::ostream failing(&buffer);
                EXPECT_THROW(WriteDtmText(*grid, failing, threads), grid::CCoreException)
                    << "fails after " << limit << " bytes";
            }
        }
    }
}

// Caps the size of every file this process writes, as a disk that fills up would, while it exists.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        rlimit limited = m_saved;
        // Only the soft limit goes down; the hard one stays, so that the destructor can raise the
        // soft limit again without privileges.
        limited.rlim_cur = bytes;
        // Past the limit a write fails with EFBIG instead of ending the process.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~CFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        // The handler comes back after the old limit, so that no write meets the low limit with
        // the signal's former action in force.
        std::signal(SIGXFSZ, m_savedHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
    bool m_ok = false;
};

TEST(WriteDtmText, AFileIsReplacedOnlyWhenWrittenWhole)
{
    model::CLidarModel model;
    // 3000 cells of 28 bytes and a dimension line of 6 make 84006 bytes, far past the 4096 of the
    // full-disk case.
    model.m_xyzGrid.assign(60, 50, {500123.25, 5000456.5, 123.456});
    const std::string text = TextOf(model.m_xyzGrid);
    const std::string oldTarget = "old contents\n";

    {
        SCOPED_TRACE("written");
        CTempDir dir;
        const auto target = dir.path() / "dtm.txt";
        las::test::WriteFileBytes(target, las::test::AsBytes(oldTarget));
        WriteDtmText(model.m_xyzGrid, target.string());
        EXPECT_EQ(las::test::DescribeDifference(las::test::AsBytes(text), las::test::ReadFileBytes(target)),
                  "");
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"dtm.txt"});
    }
    {
        SCOPED_TRACE("folder missing");
        CTempDir dir;
        EXPECT_THROW(WriteDtmText(model.m_xyzGrid, (dir.path() / "missing" / "dtm.txt").string()),
                     grid::CCoreException);
        EXPECT_TRUE(dir.Files().empty());
    }
    {
        SCOPED_TRACE("disk full");
        CTempDir dir;
        const auto target = dir.path() / "dtm.txt";
        las::test::WriteFileBytes(target, las::test::AsBytes(oldTarget));
        bool thrown = false;
        {
            // The inner block lifts the limit before the checks, so that it bears on the write
            // alone.
            CFileSizeLimit limit(4096);
            ASSERT_TRUE(limit.ok());
            try {
                WriteDtmText(model.m_xyzGrid, target.string());
            } catch (const grid::CCoreException&) {
                thrown = true;
            }
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(las::test::AsString(las::test::ReadFileBytes(target)), oldTarget);
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"dtm.txt"});
    }
    {
        SCOPED_TRACE("target is a folder");
        CTempDir dir;
        const auto target = dir.path() / "dtm.txt";
        std::filesystem::create_directory(target);
        // A file inside shows whether the failed write emptied or replaced the folder.
        las::test::WriteFileBytes(target / "inside", las::test::AsBytes(oldTarget));
        EXPECT_THROW(WriteDtmText(model.m_xyzGrid, target.string()), grid::CCoreException);
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"dtm.txt"});
        EXPECT_EQ(las::test::AsString(las::test::ReadFileBytes(target / "inside")), oldTarget);
    }
}

} // namespace
} // namespace plenmark::output
