#include "model/Pipeline.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>

#include "export/RasterModule.h"
#include "grid/CCoreException.h"
#include "grid/LargeBlockAllocator.h"
#include "grid/ReplacingFile.h"
#include "las/CLasException.h"
#include "las/ClassCodes.h"
#include "las/LasCrs.h"
#include "model/CLidarModel.h"
#include "model/ModelOutputs.h"
#include "view/PreviewImage.h"

namespace plenmark::model {

namespace {

// The steps of one run, each a stage of the model; the order is RunPipeline's.
class CRun {
public:
    CRun(CLidarModel& model, const RunRequest& request, CRunReport& report)
        : m_model(model), m_request(request), m_report(report), m_k(request.parameters.k),
          m_n(request.parameters.n)
    {
    }

    void Load();
    void Filter();
    // After Filter: whether any cell is classed ground; without one, the outputs that need ground fail.
    bool CheckGround();
    void ClassifyPointsAndDtm();
    void WriteOutputs();
    void WriteSummary();

    std::size_t Failures() const { return m_failures; }

private:
    // Writes one output; its failure is reported and counted, and the run goes on.
    template <typename Write>
    void WriteOutput(const std::string& stage, const std::string& path, Write&& write);

    CLidarModel& m_model;
    const RunRequest& m_request;
    CRunReport& m_report;
    double m_k;
    double m_n;
    las::FileUnits m_units;
    bool m_ground = true;
    std::size_t m_failures = 0;
};

void CRun::Load()
{
    const RunRequest& r = m_request;
    m_report.BeginStage("Load", r.input);
    LoadReport load;
    // The run's first memory in small pages: a cold machine would make each huge page fault wait.
    const grid::CSmallPagesScope smallPages;
    try {
        if (r.tile) {
            load.stats = r.tile->Load(m_model, r.input, r.lattice, r.work);
            load.bufferPoints = r.tile->BufferPoints();
            load.neighbourFilesRead = r.tile->NeighbourFilesRead();
        } else {
            load.stats = LoadLas(m_model, r.input, r.lattice, r.work, r.bounds);
        }
    } catch (const grid::CCoreException& error) {
        if (error.GetKind() == grid::CCoreException::Kind::Cancelled) {
            throw;
        }
        throw grid::CCoreException(DescribeInputFailure(r.input, error));
    } catch (const las::CLasException& error) {
        throw grid::CCoreException(DescribeInputFailure(r.input, error));
    }
    if (r.crs) {
        const las::LASHeader* header = m_model.GetHeader();
        const bool las14 = header && (header->versionMajor > 1 || header->versionMinor >= 4);
        const bool keys = !las14 && r.crs->geoKeys.HasCrs();
        try {
            las::AssignCrs(m_model, keys ? r.crs->geoKeys : r.crs->wkt);
        } catch (const las::CLasException& error) {
            throw grid::CCoreException(r.input +
                                       ": the CRS given can't replace the cloud's: " + error.GetErrorText());
        }
    }
    m_units = FileUnitsOf(m_model);
    load.units = m_units;
    m_report.EndStage();
    m_report.Loaded(load);
    if (r.tile) {
        // A tile that owns no cell of the DTM fails here, before it writes any output.
        try {
            r.tile->CheckOwnsCells(m_model);
        } catch (const grid::CCoreException& error) {
            throw grid::CCoreException(DescribeInputFailure(r.input, error));
        }
    }
}

void CRun::Filter()
{
    const RunRequest& r = m_request;
    const double suggestionMaxSize = SuggestionMaxSize(m_units);
    const double maxSize = r.parameters.maxSize;
    // The suggestion is made on the profile at the default maximum size (50 m); a maximum size given
    // beside it then filters again.
    m_report.BeginStage("Filter", {});
    FilterSurfaceLean(m_model, r.suggest ? suggestionMaxSize : maxSize, m_k, m_n, r.work);
    m_report.EndStage();
    if (!r.suggest) {
        return;
    }
    m_report.BeginStage("Suggest parameters", {});
    const filter::ParameterSuggestion suggestion = SuggestParameters(m_model, r.work);
    m_report.EndStage();
    if (suggestion.available) {
        m_k = r.kGiven ? m_k : suggestion.k;
        m_n = r.nGiven ? m_n : suggestion.n;
    }
    m_report.Suggested(suggestion, m_k, m_n);
    if (maxSize != suggestionMaxSize) {
        m_report.BeginStage("Filter", {});
        FilterSurfaceLean(m_model, maxSize, m_k, m_n, r.work);
        m_report.EndStage();
    } else {
        ReclassifyCells(m_model, m_k, m_n);
    }
}

bool CRun::CheckGround()
{
    const RunRequest& r = m_request;
    const auto& labels = m_model.m_labels;
    m_ground = std::find(labels.data(), labels.data() + labels.size(), las::kGroundClass) !=
               labels.data() + labels.size();
    if (m_ground || !(r.outputs.classified || r.outputs.AnyDtm())) {
        return m_ground;
    }
    // Lengths with their unit where the CRS names one.
    auto length = [](double value, las::LengthUnit unit) {
        char text[64];
        std::snprintf(text, sizeof text, "%g%s%s", value, unit == las::LengthUnit::Unknown ? "" : " ",
                      unit == las::LengthUnit::Unknown ? "" : las::UnitSymbol(unit));
        return std::string(text);
    };
    const std::string numbers = "maximum size " + length(r.parameters.maxSize, m_units.horizontal) +
                                " over cells of " + length(m_model.m_cellSize, m_units.horizontal) + ", k " +
                                length(m_k, las::LengthUnit::Unknown) + ", n " +
                                length(m_n, m_units.vertical);
    const grid::CCoreException error(
        std::string("no cell was classed ground (") + numbers +
        "), so there is no ground to build a DTM from or to class points against; nothing written. Try "
        "a larger --max-size (wider than the largest building), a larger --k or --n" +
        (m_units.InFeet() ? ", or --units m: the cloud is in feet and the parameters are taken as feet"
                          : "") +
        ".");
    for (const std::optional<std::string>* output : r.outputs.NeedingGround()) {
        if (*output) {
            m_report.WriteFailed(**output, std::make_exception_ptr(error));
            ++m_failures;
        }
    }
    return m_ground;
}

template <typename Write>
void CRun::WriteOutput(const std::string& stage, const std::string& path, Write&& write)
{
    m_report.BeginStage(stage, path);
    try {
        write(path);
        m_report.EndStage();
        m_report.Written(path);
    } catch (const grid::CCoreException& error) {
        m_report.EndStage();
        if (error.GetKind() == grid::CCoreException::Kind::Cancelled) {
            throw;
        }
        m_report.WriteFailed(path, std::current_exception());
        ++m_failures;
    } catch (const las::CLasException&) {
        m_report.EndStage();
        m_report.WriteFailed(path, std::current_exception());
        ++m_failures;
    } catch (const std::bad_alloc&) {
        m_report.EndStage();
        m_report.WriteFailed(path, std::current_exception());
        ++m_failures;
    }
}

void CRun::ClassifyPointsAndDtm()
{
    const RunRequest& r = m_request;
    const RunOutputs& outputs = r.outputs;
    // The classes of k and n are made, and nothing reads the profile any more. A failure from here on
    // ends the run, so the DTM is built without the copies that would undo one.
    ReleaseProfile(m_model);
    if (!m_ground) {
        return;
    }
    if (r.refine) {
        // The refinement and the DTM from the points need the DTM, and a tile's buffer points are
        // classified against it too.
        m_report.BeginStage("Classify points and DTM", {});
        GenerateDtmFromClasses(m_model, r.work);
        ReleaseProfile(m_model);
        ClassifyPointsAgainstDtm(m_model, r.parameters.b, r.work);
        m_report.EndStage();
        m_report.BeginStage("Refine points", {});
        const filter::RefineCounts counts = RefinePoints(m_model, *r.refine, r.parameters.b, r.work);
        m_report.EndStage();
        m_report.Refined(counts);
        if (r.dtmFromPoints) {
            m_report.BeginStage("DTM from the points", {});
            RebuildDtmFromGroundPoints(m_model, *r.refine, r.work);
            m_report.EndStage();
        }
    } else if (outputs.classified) {
        // With DTM outputs too, the points are classified against the very DTM those outputs get.
        m_report.BeginStage(outputs.AnyDtm() ? "Classify points and DTM" : "Classify points", {});
        if (outputs.AnyDtm()) {
            GenerateDtmFromClasses(m_model, r.work);
            // The DTM's work grid too, a copy of m_surface now.
            ReleaseProfile(m_model);
            ClassifyPointsAgainstDtm(m_model, r.parameters.b, r.work);
        } else {
            ClassifyPoints(m_model, r.parameters.b, r.work);
        }
        m_report.EndStage();
    } else if (outputs.AnyDtm()) {
        m_report.BeginStage("DTM", {});
        GenerateDtmFromClasses(m_model, r.work);
        ReleaseProfile(m_model);
        m_report.EndStage();
    }
}

void CRun::WriteOutputs()
{
    const RunRequest& r = m_request;
    const RunOutputs& outputs = r.outputs;
    if (outputs.classified && m_ground) {
        WriteOutput("Write classified LAS", *outputs.classified, [&](const std::string& path) {
            for (const std::string& note :
                 WriteClassifiedLas(m_model, path, outputs.classifiedForm, r.work)) {
                m_report.Warning(path + ": " + note + ".");
            }
        });
    }
    if (outputs.AnyDtm() && m_ground) {
        // One DTM for every file, so that they agree; a tile keeps the cells that are its own.
        if (r.tile) {
            r.tile->KeepOwnCells(m_model);
        }
        if (outputs.dtmLas) {
            WriteOutput("Write DTM LAS", *outputs.dtmLas,
                        [&](const std::string& path) { WriteDtmLas(m_model, path, r.work); });
        }
        if (outputs.dtmText) {
            WriteOutput("Write DTM text", *outputs.dtmText,
                        [&](const std::string& path) { WriteDtmText(m_model, path, r.work); });
        }
        if (outputs.dtmTiff) {
            WriteOutput("Write DTM GeoTIFF", *outputs.dtmTiff, [&](const std::string& path) {
                const output::RasterCrs crs =
                    WriteDtmGeoTiff(m_model, path, &output::WriteDtmGeoTiffInModule);
                if (!crs.HasCrs()) {
                    m_report.Warning("the GeoTIFF carries no CRS: " + crs.reason + ".");
                }
            });
        }
        if (outputs.dtmAscii) {
            const std::size_t failures = m_failures;
            WriteOutput("Write DTM ASCII grid", *outputs.dtmAscii,
                        [&](const std::string& path) { WriteDtmAsciiGrid(m_model, path); });
            // The .prj that GIS programs look for beside the grid; without a CRS the grid stands alone.
            if (m_failures == failures) {
                try {
                    m_report.Written(
                        WriteDtmPrj(m_model, *outputs.dtmAscii, &output::DescribeCloudCrsInModule));
                } catch (const grid::CCoreException& error) {
                    m_report.Warning(std::string(error.what()) +
                                     (las::ReadCrs(m_model).HasCrs() ? "" : " Give the CRS with --crs."));
                }
            }
        }
        if (outputs.dtmPicture) {
            WriteOutput("Write DTM picture", *outputs.dtmPicture,
                        [&](const std::string& path) { WriteDtmPicture(m_model, path); });
        }
    }
    if (outputs.preview) {
        WriteOutput("Write preview", *outputs.preview, [&](const std::string& path) {
            WritePreviewPng(m_model, view::kDefaultPictureWidth, view::kDefaultPictureHeight, path, r.work);
        });
    }
}

void CRun::WriteSummary()
{
    const RunRequest& r = m_request;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
    const TileSummary summary =
        SummariseTile(m_model, r.input, r.outputs.classified.has_value() || r.refine.has_value(), seconds);
    m_report.Finished(summary);
    // Written last and only after every output succeeded: its presence marks the tile complete.
    if (r.outputs.summary && m_failures == 0) {
        WriteOutput("Write summary", *r.outputs.summary,
                    [&](const std::string& path) { model::WriteSummary(summary, path); });
    }
}

} // namespace

std::size_t RunPipeline(CLidarModel& model, const RunRequest& request, CRunReport& report)
{
    CRun run(model, request, report);
    run.Load();
    {
        // The grids these stages free serve their next ones of the same size. Not Load's, which makes
        // large blocks of its own beside them, nor the writers', which make none.
        const grid::CReusedBlocksScope reusedBlocks;
        run.Filter();
        run.CheckGround();
        run.ClassifyPointsAndDtm();
    }
    run.WriteOutputs();
    run.WriteSummary();
    return run.Failures();
}

std::size_t CountStages(const RunRequest& request)
{
    const RunOutputs& outputs = request.outputs;
    std::size_t stages = 2;
    if (request.suggest) {
        stages += request.parameters.maxSize != FilterParameters().maxSize ? 2 : 1;
    }
    if (request.refine) {
        // Classify points and DTM, Refine points, and the DTM from the points where asked.
        stages += request.dtmFromPoints ? 3 : 2;
    } else if (outputs.classified || outputs.AnyDtm()) {
        ++stages;
    }
    for (const std::optional<std::string>* output : outputs.NeedingGround()) {
        stages += output->has_value() ? 1 : 0;
    }
    stages += (outputs.preview ? 1 : 0) + (outputs.summary ? 1 : 0);
    return stages;
}

TileSummary SummariseTile(const CLidarModel& model, const std::string& input, bool pointsClassified,
                          double seconds)
{
    TileSummary summary;
    summary.tile = std::filesystem::path(input).filename().string();
    summary.seconds = seconds;
    summary.ofPoints = pointsClassified;
    const las::LASHeader* header = model.GetHeader();
    if (header != nullptr) {
        summary.points = std::min<std::size_t>(las::PointCount(*header), model.GetPointList().size());
    }
    std::size_t ground = 0;
    std::size_t total = 0;
    if (pointsClassified) {
        for (std::size_t i = 0; i < summary.points; ++i) {
            ground += model.GetPointList()[i]->GetClassification() == las::kGroundClass ? 1 : 0;
        }
        total = summary.points;
    } else {
        for (std::size_t i = 0; i < model.m_labels.size(); ++i) {
            ground += model.m_labels.data()[i] == las::kGroundClass ? 1 : 0;
        }
        total = model.m_labels.size();
    }
    summary.groundPercent =
        total == 0 ? 0.0 : 100.0 * static_cast<double>(ground) / static_cast<double>(total);
    return summary;
}

void WriteSummary(const TileSummary& summary, const std::string& path)
{
    grid::CReplacingFile file(path);
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "\t%zu\t%.2f\t%s\t%.2f\n", summary.points, summary.groundPercent,
                  summary.ofPoints ? "points" : "cells", summary.seconds);
    file.Stream() << summary.tile << numbers;
    file.Commit();
}

} // namespace plenmark::model
