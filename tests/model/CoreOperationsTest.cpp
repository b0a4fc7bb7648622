#include "model/CoreOperations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grid/CCoreException.h"
#include "las/CLasException.h"
#include "model/CLidarModel.h"
#include "support/GridTestSupport.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"
#include "synth/SyntheticLas.h"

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
        {"damaged", damaged,
         damaged + ": " + las::kReadHeaderError +
             ": the file ends after 4 of the 240 bytes a header is read from"},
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

TEST(SuggestParametersOfTheModel, UsesTheProfileAtTheDefaultSizeAndOnlyThePreparedSurface)
{
    PLENMARK_REQUIRE_REAL_DATA();
    CLidarModel model;
    EXPECT_FALSE(SuggestParameters(model).available);

    LoadLas(model, test::DataDir() + "/las12_fmt1_Topography.las");
    // Without a profile, and with a profile of another size, the suggestion builds its own at 50.
    const filter::ParameterSuggestion unfiltered = SuggestParameters(model);
    ASSERT_TRUE(unfiltered.available) << unfiltered.reason;
    ASSERT_NO_THROW(FilterSurface(model, 12.0, 0.05, 0.15));
    const filter::ParameterSuggestion otherSize = SuggestParameters(model);
    ASSERT_NO_THROW(FilterSurface(model, 50.0, 0.05, 0.15));
    const filter::ParameterSuggestion atDefault = SuggestParameters(model);
    for (const filter::ParameterSuggestion& s : {otherSize, atDefault}) {
        EXPECT_EQ(s.k, unfiltered.k);
        EXPECT_EQ(s.n, unfiltered.n);
        EXPECT_EQ(s.rho, unfiltered.rho);
    }

    ASSERT_NO_THROW(GenerateDtm(model, 0.05, 0.15));
    const filter::ParameterSuggestion afterDtm = SuggestParameters(model);
    EXPECT_FALSE(afterDtm.available);
    EXPECT_TRUE(afterDtm.reason.starts_with("The surface is the DTM now")) << afterDtm.reason;
}

// The lean filter leaves the model as FilterSurface does: the same results and classes, the surface back
// bit for bit. Where the z of the point grid is not the surface it is FilterSurface itself, and a
// cancelled run gives the surface back with labels of 0.
TEST(FilterSurfaceLean, LeavesTheModelAsFilterSurfaceDoes)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string path = test::DataDir() + "/las12_fmt1_Topography.las";
    for (const bool zDiffers : {false, true}) {
        CLidarModel plain;
        CLidarModel lean;
        LoadLas(plain, path);
        LoadLas(lean, path);
        if (zDiffers) {
            plain.m_xyzGrid[3][4].z += 1.0;
            lean.m_xyzGrid[3][4].z += 1.0;
        }
        ASSERT_NO_THROW(FilterSurface(plain, 50.0, 0.05, 0.15));
        ASSERT_NO_THROW(FilterSurfaceLean(lean, 50.0, 0.05, 0.15, grid::OnThreads(3)));
        EXPECT_TRUE(test::SameBits(lean.m_surface, plain.m_surface)) << zDiffers;
        EXPECT_TRUE(test::SameBits(lean.m_filter.m_maxDiff, plain.m_filter.m_maxDiff)) << zDiffers;
        EXPECT_EQ(lean.m_filter.m_maxDiffScale, plain.m_filter.m_maxDiffScale) << zDiffers;
        EXPECT_EQ(lean.m_filter.m_sizes, plain.m_filter.m_sizes) << zDiffers;
        EXPECT_EQ(lean.m_filter.m_classes, plain.m_filter.m_classes) << zDiffers;
        EXPECT_EQ(lean.m_labels, plain.m_labels) << zDiffers;
        EXPECT_EQ(SuggestParameters(lean).k, SuggestParameters(plain).k) << zDiffers;
    }

    CLidarModel model;
    LoadLas(model, path);
    const grid::DoubleGrid surface = model.m_surface;
    const grid::Progress cancel(grid::Progress::Callback([](std::string_view, double) { return false; }));
    EXPECT_THROW(FilterSurfaceLean(model, 50.0, 0.05, 0.15, {1, cancel}), grid::CCoreException);
    EXPECT_TRUE(test::SameBits(model.m_surface, surface));
    EXPECT_EQ(model.m_labels, grid::IntGrid(surface.rows(), surface.cols(), 0));
}

// Cancelled at any of its progress reports, Filter leaves the profile and classes of the filter before,
// and the point classification leaves the points' classes; run to the end they give what an
// uncancelled run gives.
TEST(CancelledStages, LeaveTheModelAsItWas)
{
    CLidarModel model;
    synth::SyntheticLasOptions options;
    options.scene.points = 60'000;
    synth::BuildSyntheticCloud(options, model);
    BuildGrids(model);
    FilterSurface(model, 20.0, 0.05, 0.15);
    const filter::CFilterState filtered = model.m_filter;
    const grid::IntGrid labels = model.m_labels;
    std::vector<std::uint8_t> classes;
    for (const las::LASPoint* point : model.GetPointList()) {
        classes.push_back(point->GetClassification());
    }
    const auto pointClasses = [&model] {
        std::vector<std::uint8_t> now;
        for (const las::LASPoint* point : model.GetPointList()) {
            now.push_back(point->GetClassification());
        }
        return now;
    };
    // Cancels at report number `at`, counting from 1.
    const auto cancelAt = [](int at) {
        auto reports = std::make_shared<int>(0);
        return grid::Progress([reports, at](std::string_view, double) { return ++*reports < at; });
    };
    for (const int at : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE(at);
        EXPECT_THROW(FilterSurface(model, 40.0, 0.05, 0.15, {2, cancelAt(at)}), grid::CCoreException);
        EXPECT_TRUE(test::SameBits(model.m_filter.m_maxDiff, filtered.m_maxDiff));
        EXPECT_EQ(model.m_filter.m_maxDiffScale, filtered.m_maxDiffScale);
        EXPECT_EQ(model.m_filter.m_sizes, filtered.m_sizes);
        EXPECT_EQ(model.m_labels, labels);
        EXPECT_EQ(model.m_profileStructureSize, StructureSizeInCells(20.0, model.m_cellSize));
        EXPECT_THROW(ClassifyPoints(model, 0.25, {2, cancelAt(at)}), grid::CCoreException);
        EXPECT_TRUE(pointClasses() == classes);
    }
    CLidarModel reference;
    synth::BuildSyntheticCloud(options, reference);
    BuildGrids(reference);
    FilterSurface(reference, 40.0, 0.05, 0.15);
    FilterSurface(model, 40.0, 0.05, 0.15);
    EXPECT_TRUE(test::SameBits(model.m_filter.m_maxDiff, reference.m_filter.m_maxDiff));
    EXPECT_EQ(model.m_labels, reference.m_labels);
    ClassifyPoints(reference, 0.25);
    ClassifyPoints(model, 0.25);
    const std::vector<std::uint8_t> finished = pointClasses();
    EXPECT_FALSE(finished == classes) << "the classification changed nothing: the cancels proved nothing";
    std::vector<std::uint8_t> expected;
    for (const las::LASPoint* point : reference.GetPointList()) {
        expected.push_back(point->GetClassification());
    }
    EXPECT_TRUE(finished == expected);
}

// Filter's last stage reports inside itself, between the mean and the opening of the top-hat: a cancel
// there stops Filter and leaves the profile and classes of the filter before.
TEST(CancelledStages, InsideTheTopHatLeavesTheModelAsItWas)
{
    CLidarModel model;
    synth::SyntheticLasOptions options;
    options.scene.points = 20'000;
    synth::BuildSyntheticCloud(options, model);
    BuildGrids(model);
    FilterSurface(model, 20.0, 0.05, 0.15);
    const filter::CFilterState filtered = model.m_filter;
    const grid::IntGrid labels = model.m_labels;
    bool reached = false;
    const grid::Progress cancelInside([&reached](std::string_view stage, double fraction) {
        reached = reached || (stage == "Top-hat" && fraction > 0.0 && fraction < 1.0);
        return !reached;
    });
    EXPECT_THROW(FilterSurface(model, 40.0, 0.05, 0.15, {2, cancelInside}), grid::CCoreException);
    ASSERT_TRUE(reached) << "no report inside the top-hat";
    EXPECT_TRUE(test::SameBits(model.m_filter.m_maxDiff, filtered.m_maxDiff));
    EXPECT_EQ(model.m_filter.m_maxDiffScale, filtered.m_maxDiffScale);
    EXPECT_EQ(model.m_filter.m_sizes, filtered.m_sizes);
    EXPECT_EQ(model.m_labels, labels);
    EXPECT_EQ(model.m_profileStructureSize, StructureSizeInCells(20.0, model.m_cellSize));
}

// A stage called before the one it follows says what it needs and leaves the model as it was, so that
// no caller can take "did nothing" for success.
TEST(Stages, WithoutTheirInputThrowAndChangeNothing)
{
    test::CloudSpec spec;
    spec.maxX = 8.0;
    spec.maxY = 5.0;
    for (double x = 0.25; x < 8.0; x += 0.5) {
        for (double y = 0.25; y < 5.0; y += 0.5) {
            spec.points.push_back({x, y, 10.0 + 0.1 * x});
        }
    }
    struct Case {
        const char* name;
        // 0: nothing gridded; 1: gridded, not filtered; 2: filtered, profile released.
        int reached;
        void (*stage)(CLidarModel&);
        const char* needs;
    };
    const Case cases[] = {
        {"Filter before Load", 0, [](CLidarModel& m) { FilterSurface(m, 5.0, 0.05, 0.15); }, "Load first"},
        {"lean Filter before Load", 0, [](CLidarModel& m) { FilterSurfaceLean(m, 5.0, 0.05, 0.15); },
         "Load first"},
        {"classes before Filter", 1, [](CLidarModel& m) { ReclassifyCells(m, 0.05, 0.15); }, "Filter first"},
        {"DTM before Filter", 1, [](CLidarModel& m) { GenerateDtm(m, 0.05, 0.15); }, "Filter first"},
        {"DTM after the profile's release", 2, [](CLidarModel& m) { GenerateDtm(m, 0.05, 0.15); },
         "Filter first"},
        {"DTM of no classes", 1, [](CLidarModel& m) { GenerateDtmFromClasses(m); }, "Filter first"},
        {"points before Filter", 1, [](CLidarModel& m) { ClassifyPoints(m, 0.25); }, "Filter first"},
        {"points against no DTM", 2, [](CLidarModel& m) { ClassifyPointsAgainstDtm(m, 0.25); },
         "build it first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = test::MakeCloud(spec);
        if (c.reached >= 1) {
            BuildGrids(*model);
        }
        if (c.reached >= 2) {
            FilterSurface(*model, 5.0, 0.05, 0.15);
            ReleaseProfile(*model);
        }
        const grid::DoubleGrid surface = model->m_surface;
        const grid::IntGrid labels = model->m_labels;
        try {
            c.stage(*model);
            ADD_FAILURE() << "no error";
        } catch (const grid::CCoreException& error) {
            EXPECT_NE(std::string(error.what()).find(c.needs), std::string::npos) << error.what();
        }
        EXPECT_TRUE(test::SameBits(model->m_surface, surface));
        EXPECT_EQ(model->m_labels, labels);
    }
}

} // namespace
} // namespace plenmark::model
