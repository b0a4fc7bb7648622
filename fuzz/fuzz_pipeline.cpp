// Drives the whole chain on a small hostile cloud held in memory: read, grid, filter, DTM, point classes
// and the three outputs into memory. The bytes are a LAS file image; its last four bytes (whatever else
// they are) choose the parameters (fuzz/FuzzInputs.h). Clouds of more than kMaxPoints points and grids
// of more than kMaxCells cells are refused before anything large is allocated, and the structure size
// stays below 32 cells, so that every input costs little memory and time. Any exception but the core's
// and the LAS layer's own, and any output that contradicts the grid, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FuzzInputs.h"
#include "export/DtmLasOutput.h"
#include "export/DtmTextOutput.h"
#include "grid/CCoreException.h"
#include "las/CLasException.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/Gridding.h"

namespace {

using plenmark::grid::CCoreException;
using plenmark::las::CLasException;

constexpr std::uint32_t kMaxPoints = 4096;
constexpr std::size_t kMaxCells = 1024;

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// The outputs into memory; a refusal of one output (a coordinate beyond the record's range, a format
// without a DTM) does not stop the others.
void WriteOutputs(plenmark::model::CLidarModel& model)
{
    try {
        std::ostringstream classified;
        model.Write(classified);
        Check(classified.str().size() >= model.GetHeader()->headerSize);
    } catch (const CLasException&) {
    }
    try {
        std::ostringstream dtmLas;
        const plenmark::output::DtmCells dtm{model.m_xyzGrid, model.m_labels, model.m_cellPoints,
                                             model.Geometry()};
        plenmark::output::WriteDtmLas(model, dtm, dtmLas);
    } catch (const CCoreException&) {
    } catch (const CLasException&) {
    }
    std::ostringstream text;
    plenmark::output::WriteDtmText(model.m_xyzGrid, text);
    std::istringstream lines(text.str());
    int rows = -1;
    int cols = -1;
    lines >> rows >> cols;
    Check(rows == model.m_xyzGrid.rows() && cols == model.m_xyzGrid.cols());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < plenmark::fuzz::kPipelineParameterBytes) {
        return 0;
    }
    const plenmark::fuzz::PipelineParameters parameters = plenmark::fuzz::PipelineParametersOf({data, size});
    plenmark::model::CLidarModel model;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        model.ReadHeader(in);
        if (plenmark::las::PointCount(*model.GetHeader()) > kMaxPoints) {
            return 0;
        }
        model.ReadVLRs(in);
        model.ReadPoints(in);
    } catch (const CLasException&) {
        return 0;
    }
    plenmark::model::GridLattice lattice;
    lattice.limits.maxCells = kMaxCells;
    lattice.limits.memoryBytes = std::uint64_t{64} << 20;
    try {
        plenmark::model::BuildGrids(model, lattice);
    } catch (const CCoreException&) {
        Check(!model.HasGrid());
        return 0;
    }
    Check(model.m_xyzGrid.size() <= kMaxCells);
    try {
        const double maxSize = parameters.maxSizeCells * model.m_cellSize;
        plenmark::model::FilterSurface(model, maxSize, parameters.k, parameters.n);
        plenmark::model::GenerateDtm(model, parameters.k, parameters.n);
        plenmark::model::ClassifyPoints(model, parameters.b);
    } catch (const CCoreException&) {
        return 0;
    }
    WriteOutputs(model);
    return 0;
}
