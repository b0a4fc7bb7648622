#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "grid/CCoreException.h"
#include "las/CLasException.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/ModelOutputs.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"
#include "synth/SyntheticLas.h"

namespace plenmark::model {
namespace {

using las::test::Bytes;

// Everything one run of the whole job leaves: the three files, the working surface and labels, or the
// text of the failure that stopped it.
struct JobResult {
    Bytes classified;
    Bytes dtmLas;
    Bytes dtmText;
    std::vector<double> surface;
    std::vector<int> labels;
    std::string failure;

    bool operator==(const JobResult&) const = default;
};

// The job of `plenmark-cli run` with every output and the default parameters: the command line's lean
// steps, with the DTM built once for points and DTM outputs, or (oneDtm false) the window's separate
// commands, the points classified first and the DTM generated after.
JobResult RunJob(const std::string& input, int threads, bool oneDtm, const std::filesystem::path& folder)
{
    JobResult result;
    CLidarModel model;
    try {
        LoadLas(model, input, {}, grid::OnThreads(threads));
    } catch (const std::exception& error) {
        result.failure = DescribeInputFailure(input, error);
        return result;
    }
    if (oneDtm) {
        EXPECT_NO_THROW(FilterSurfaceLean(model, 50.0, 0.05, 0.15, grid::OnThreads(threads)));
        ReleaseProfile(model);
        EXPECT_NO_THROW(GenerateDtmFromClasses(model, grid::OnThreads(threads)));
        EXPECT_NO_THROW(ClassifyPointsAgainstDtm(model, 0.25, grid::OnThreads(threads)));
    } else {
        EXPECT_NO_THROW(FilterSurface(model, 50.0, 0.05, 0.15, grid::OnThreads(threads)));
        EXPECT_NO_THROW(ClassifyPoints(model, 0.25, grid::OnThreads(threads)));
        EXPECT_NO_THROW(GenerateDtm(model, 0.05, 0.15, grid::OnThreads(threads)));
    }
    result.surface.assign(model.m_surface.begin(), model.m_surface.end());
    result.labels.assign(model.m_labels.begin(), model.m_labels.end());
    const std::filesystem::path classified = folder / "classified.las";
    const std::filesystem::path dtmLas = folder / "dtm.las";
    const std::filesystem::path dtmText = folder / "dtm.txt";
    WriteClassifiedLas(model, classified.string());
    try {
        WriteDtmLas(model, dtmLas.string(), grid::OnThreads(threads));
        result.dtmLas = las::test::ReadFileBytes(dtmLas);
    } catch (const grid::CCoreException& error) {
        result.failure = error.what();
    }
    WriteDtmText(model, dtmText.string(), grid::OnThreads(threads));
    result.classified = las::test::ReadFileBytes(classified);
    result.dtmText = las::test::ReadFileBytes(dtmText);
    std::filesystem::remove(dtmLas);
    return result;
}

// Every real file and a synthetic scene: 1, 2 and 7 threads and both ways to the DTM give the same bytes.
TEST(ThreadCount, EveryOutputIsTheSameForEveryThreadCount)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const las::test::CTempDir folder;
    std::vector<std::string> inputs = test::RealLasFiles();
    synth::SyntheticLasOptions scene;
    scene.scene.points = 150'000;
    scene.scene.seed = 3;
    const std::string scenePath = (folder.path() / "scene.las").string();
    synth::WriteSyntheticLas(scene, scenePath);
    inputs.push_back(scenePath);

    int compared = 0;
    for (const std::string& input : inputs) {
        const std::string name = std::filesystem::path(input).filename().string();
        const JobResult reference = RunJob(input, 1, false, folder.path());
        if (reference.failure.empty()) {
            ++compared;
            EXPECT_FALSE(reference.classified.empty()) << name;
        }
        for (const int threads : {1, 2, 7}) {
            EXPECT_TRUE(RunJob(input, threads, true, folder.path()) == reference)
                << name << " with " << threads << " threads, one DTM";
        }
        EXPECT_TRUE(RunJob(input, 7, false, folder.path()) == reference) << name << " with 7 threads";
    }
    EXPECT_GE(compared, 20);
}

} // namespace
} // namespace plenmark::model
