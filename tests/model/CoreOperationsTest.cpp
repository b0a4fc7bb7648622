#include "model/CoreOperations.h"

#include <gtest/gtest.h>

#include <string>

#include "grid/CCoreException.h"
#include "las/CLasException.h"
#include "model/CLidarModel.h"
#include "support/LasTestSupport.h"

namespace plenmark::model {
namespace {

// The text the user reads for a file that could not be loaded: the path first, the system's reason
// only where the file could not be opened.
TEST(DescribeInputFailure, NamesTheFileAndTheSystemsReason)
{
    las::test::CTempDir dir;
    const std::string missing = (dir.path() / "missing.las").string();
    const std::string folder = dir.path().string();
    const std::string damaged = (dir.path() / "damaged.las").string();
    las::test::WriteFileBytes(damaged, las::test::AsBytes("LASF"));

    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"missing", missing, missing + ": " + las::kReadFileOpenError + " (No such file or directory)"},
        {"a folder", folder, folder + ": " + las::kReadHeaderError + " (Is a directory)"},
        {"damaged", damaged, damaged + ": " + las::kReadHeaderError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLidarModel model;
        try {
            ReadLas(model, c.path);
            ADD_FAILURE() << "read without error";
        } catch (const las::CLasException& error) {
            EXPECT_EQ(DescribeInputFailure(c.path, error), c.expected);
        }
    }
    EXPECT_EQ(DescribeInputFailure("a.las", grid::CCoreException("The point cloud has no points.")),
              "a.las: The point cloud has no points.");
}

} // namespace
} // namespace plenmark::model
