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
    std::size_t m_failures = 0;
};

void CRun::Load()
{
    const RunRequest& r = m_request;
    m_report.BeginStage("Load");
    LoadReport load;
    // The run's first memory in small pages: a cold machine would make each huge page fault wait.
    const grid::CSmallPagesScope smallPages;
    try {
        if (r.tile) {
            load.stats = r.tile->Load(m_model, r.input, r.lattice, r.work);
            load.bufferPoints = r.tile->BufferPoints();
            load.neighbourFilesRead = r.tile->NeighbourFilesRead();
        } else {
            load.stats = LoadLas(m_model, r.input, r.lattice, r.work);
        }
    } catch (const grid::CCoreException& error) {
        if (error.GetKind() == grid::CCoreException::Kind::Cancelled) {
            throw;
        }
        throw grid::CCoreException(DescribeInputFailure(r.input, error));
    } catch (const las::CLasException& error) {
        throw grid::CCoreException(DescribeInputFailure(r.input, error));
    }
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
    const FilterParameters defaults;
    const double maxSize = r.parameters.maxSize;
    // The suggestion is made on the profile at the default maximum size; a maximum size given beside it
    // then filters again.
    m_report.BeginStage("Filter");
    FilterSurfaceLean(m_model, r.suggest ? defaults.maxSize : maxSize, m_k, m_n, r.work);
    m_report.EndStage();
    if (!r.suggest) {
        return;
    }
    m_report.BeginStage("Suggest parameters");
    const filter::ParameterSuggestion suggestion = SuggestParameters(m_model, r.work);
    m_report.EndStage();
    if (suggestion.available) {
        m_k = r.kGiven ? m_k : suggestion.k;
        m_n = r.nGiven ? m_n : suggestion.n;
    }
    m_report.Suggested(suggestion, m_k, m_n);
    if (maxSize != defaults.maxSize) {
        m_report.BeginStage("Filter");
        FilterSurfaceLean(m_model, maxSize, m_k, m_n, r.work);
        m_report.EndStage();
    } else {
        ReclassifyCells(m_model, m_k, m_n);
    }
}

template <typename Write>
void CRun::WriteOutput(const std::string& stage, const std::string& path, Write&& write)
{
    m_report.BeginStage(stage);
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
    if (outputs.classified) {
        // With DTM outputs too, the points are classified against the very DTM those outputs get.
        m_report.BeginStage(outputs.AnyDtm() ? "Classify points and DTM" : "Classify points");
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
        m_report.BeginStage("DTM");
        GenerateDtmFromClasses(m_model, r.work);
        ReleaseProfile(m_model);
        m_report.EndStage();
    }
}

void CRun::WriteOutputs()
{
    const RunRequest& r = m_request;
    const RunOutputs& outputs = r.outputs;
    if (outputs.classified) {
        WriteOutput("Write classified LAS", *outputs.classified,
                    [&](const std::string& path) { WriteClassifiedLas(m_model, path, r.work); });
    }
    if (outputs.AnyDtm()) {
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
            WriteOutput("Write DTM ASCII grid", *outputs.dtmAscii,
                        [&](const std::string& path) { WriteDtmAsciiGrid(m_model, path); });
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
    const TileSummary summary = SummariseTile(m_model, r.input, r.outputs.classified.has_value(), seconds);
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
    run.Filter();
    run.ClassifyPointsAndDtm();
    run.WriteOutputs();
    run.WriteSummary();
    return run.Failures();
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
