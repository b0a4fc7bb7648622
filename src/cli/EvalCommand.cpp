/*
 * Measures a ground classification against a reference: two LAS files with the same points are
 * read whole, compared point by point as ground or not ground, and the counts become error rates
 * and kappa on out. Points are matched by their position in the file alone, so both files must
 * hold them in the same order.
 */
#include "cli/Commands.h"

#include <cstdio>
#include <ostream>

#include "cli/Arguments.h"
#include "cli/Usage.h"
#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "las/CLasFile.h"
#include "las/ClassCodes.h"
#include "synth/FilterEvaluation.h"

namespace plenmark::cli {

namespace {

// Reads in the order a LAS file is laid out: the header first, then the VLRs, then the points. The
// thread count is set before any reading starts.
void ReadCloud(las::CLasFile& file, const std::string& path)
{
    file.Clear();
    // LAZ chunks decode on every core; the records do not depend on it.
    file.SetThreadCount(grid::HardwareThreads());
    file.SetFileName(path);
    file.ReadHeader();
    file.ReadVLRs();
    file.ReadPoints();
}

} // namespace

int RunEvaluation(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CArguments arguments(args, {"truth"}, {});
    const std::optional<std::string> truthPath = arguments.Value("truth");
    if (arguments.Positional().size() != 1 || !truthPath) {
        err << CommandSynopsis("eval");
        return 2;
    }
    las::CLasFile result;
    las::CLasFile truth;
    const std::string& resultPath = arguments.Positional()[0];
    ReadInput(resultPath, [&] { ReadCloud(result, resultPath); });
    ReadInput(*truthPath, [&] { ReadCloud(truth, *truthPath); });
    const std::vector<las::LASPoint*>& resultPoints = result.GetPointList();
    const std::vector<las::LASPoint*>& truthPoints = truth.GetPointList();
    // The loop below pairs points by index and takes its bound from the result alone, so unequal
    // counts must stop here. Equal counts don't prove equal order; that stays the caller's duty.
    if (resultPoints.size() != truthPoints.size()) {
        throw grid::CCoreException("The result has " + std::to_string(resultPoints.size()) +
                                   " points and the truth " + std::to_string(truthPoints.size()) +
                                   "; expected the same points in the same order.");
    }

    synth::ConfusionCounts counts;
    for (std::size_t i = 0; i < resultPoints.size(); ++i) {
        // The truth is the first argument and the result the second; swapping them would exchange
        // the two error types.
        counts.Add((truthPoints[i]->GetClassification() & las::kClassCodeMask) == las::kGroundClass,
                   (resultPoints[i]->GetClassification() & las::kClassCodeMask) == las::kGroundClass);
    }
    const synth::FilterErrors errors = synth::ComputeFilterErrors(counts);
    char line[160];
    out << "points: " << counts.Total() << "\n";
    out << "truth ground: " << counts.groundAsGround + counts.groundAsObject
        << ", truth objects: " << counts.objectAsGround + counts.objectAsObject << "\n";
    // The errors are fractions, so 0.0523 prints as 5.23 %; kappa below is printed unscaled.
    std::snprintf(line, sizeof line, "type I error: %.2f %%\ntype II error: %.2f %%\ntotal error: %.2f %%\n",
                  errors.typeI * 100.0, errors.typeII * 100.0, errors.total * 100.0);
    out << line;
    std::snprintf(line, sizeof line, "kappa: %.4f\n", errors.kappa);
    out << line;
    return 0;
}

} // namespace plenmark::cli
