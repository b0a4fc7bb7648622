#include <gtest/gtest.h>

#include "export/OutputNames.h"

namespace plenmark::output {
namespace {

TEST(OutputNames, TitleDropsFolderAndLastFourCharacters)
{
    EXPECT_EQ(FileTitle("/data/site.las"), "site");
    EXPECT_EQ(FileTitle("site.north.las"), "site.north");
    EXPECT_EQ(FileTitle("C:\\scans\\tile.las"), "tile");
    // Four characters go, whatever they are; abc has only three, so nothing is left.
    EXPECT_EQ(FileTitle("/data/abc"), "");
    EXPECT_EQ(ProposedOutputName(FileTitle("site.north.las"), kClassifiedSuffix), "site.north_OUT.las");
    EXPECT_EQ(ProposedOutputName("site", kDtmLasSuffix), "site_DTM.las");
    EXPECT_EQ(ProposedOutputName("site", kDtmTextSuffix), "site_DTM.txt");
}

TEST(OutputNames, ExtensionRuleLooksAtFirstOccurrencesOnly)
{
    struct Case {
        const char* chosen;
        const char* las;
        const char* text;
    };
    // Only the first .las and the first .LAS count, and one of them must end the name. In
    // /out/x.las/cloud.las the first .las belongs to the folder, so .LAS is added.
    const Case cases[] = {
        {"cloud", "cloud.LAS", "cloud.TXT"},
        {"/out/cloud.las", "/out/cloud.las", "/out/cloud.las.TXT"},
        {"/out/cloud.LAS", "/out/cloud.LAS", "/out/cloud.LAS.TXT"},
        {"/out/cloud.Las", "/out/cloud.Las.LAS", "/out/cloud.Las.TXT"},
        {"/out/x.las/cloud.las", "/out/x.las/cloud.las.LAS", "/out/x.las/cloud.las.TXT"},
        {"/out/x.LAS/cloud.las", "/out/x.LAS/cloud.las", "/out/x.LAS/cloud.las.TXT"},
        {"dtm.txt", "dtm.txt.LAS", "dtm.txt"},
        {"dtm.TXT", "dtm.TXT.LAS", "dtm.TXT"},
        {"dtm.Txt", "dtm.Txt.LAS", "dtm.Txt.TXT"},
        {"las", "las.LAS", "las.TXT"},
        {"", ".LAS", ".TXT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithLasExtension(c.chosen), c.las) << c.chosen;
        EXPECT_EQ(WithTextExtension(c.chosen), c.text) << c.chosen;
    }
}

// The window's rule: a typed extension of the format, in any case, is kept; none is appended after it.
TEST(OutputNames, TypedExtensionOfTheFormatIsKeptInAnyCase)
{
    struct Case {
        const char* chosen;
        const char* cloud;
        const char* picture;
    };
    const Case cases[] = {
        {"cloud", "cloud.las", "cloud.png"},
        {"/out/gui_OUT.laz", "/out/gui_OUT.laz", "/out/gui_OUT.laz.png"},
        {"/out/gui_OUT.LAZ", "/out/gui_OUT.LAZ", "/out/gui_OUT.LAZ.png"},
        {"/out/cloud.Las", "/out/cloud.Las", "/out/cloud.Las.png"},
        {"/out/dtm.PNG", "/out/dtm.PNG.las", "/out/dtm.PNG"},
        // Only the file's own name counts, not a folder's.
        {"/out/x.laz/cloud", "/out/x.laz/cloud.las", "/out/x.laz/cloud.png"},
        {"/out/.las", "/out/.las.las", "/out/.las.png"},
        {"cloud.lasx", "cloud.lasx.las", "cloud.lasx.png"},
        {"", ".las", ".png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithOneOfExtensions(c.chosen, {".las", ".laz"}), c.cloud) << c.chosen;
        EXPECT_EQ(WithOneOfExtensions(c.chosen, {".png"}), c.picture) << c.chosen;
    }
}

} // namespace
} // namespace plenmark::output
