#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/ClassifiedLasOutput.h"
#include "export/gdal/GdalCrs.h"
#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "grid/Progress.h"
#include "grid/WorkOptions.h"
#include "las/LasCrs.h"
#include "view/RasterView.h"
#include "view/ViewExtent.h"

namespace plenmark::view {
class CBitmapEx;
}

namespace plenmark::model {

class CLidarModel;

// The outputs and the views of the working model: the doors that the window and plenmark-cli both use.
// A writer throws CCoreException, writing nothing, when the model lacks what it writes; its failures
// throw as the writers below them do (CLasException, CCoreException), leaving any existing target
// intact. progress may cancel each write just before its target changes.

// The loaded cloud with the classification its points carry now; a LAZ name is compressed on the
// threads of work. The bytes never depend on the number of threads.
void WriteClassifiedLas(CLidarModel& model, const std::string& path, const grid::WorkOptions& work = {});
// The same in another LAS version or point format (output::WriteClassifiedLas with form): returns what
// the file gave up, one line each, nothing for the cloud's own form.
std::vector<std::string> WriteClassifiedLas(CLidarModel& model, const std::string& path,
                                            const output::LasForm& form, const grid::WorkOptions& work = {});
// The DTM (the z of m_xyzGrid, the classes of m_labels) as one LAS point per cell.
void WriteDtmLas(CLidarModel& model, const std::string& path, const grid::WorkOptions& work = {});
// The DTM as "x;y;z" text, one line per cell (just the dimensions line without a grid).
void WriteDtmText(const CLidarModel& model, const std::string& path, const grid::WorkOptions& work = {});
// The DTM (m_surface after DTM generation) as an ESRI ASCII grid, one value per cell.
void WriteDtmAsciiGrid(const CLidarModel& model, const std::string& path);
// The DTM (m_surface) as a GeoTIFF with the cloud's CRS, through writer: GDAL linked in (the window)
// or loaded as a module (plenmark-cli). Returns the CRS written, or why there is none.
using GeoTiffWriter = output::RasterCrs (*)(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                                            const las::CrsInfo& crs, const std::string& path);
output::RasterCrs WriteDtmGeoTiff(const CLidarModel& model, const std::string& path, GeoTiffWriter writer);
// The ESRI WKT of the cloud's CRS as a .prj beside the ASCII grid at ascPath (its extension replaced),
// through describe (GDAL linked in, or loaded as a module); returns the path written. Throws
// CCoreException, writing nothing, when the cloud has no CRS that GDAL can name, with the reason.
using CrsDescriber = output::CrsDescription (*)(const las::CrsInfo& crs);
std::string WriteDtmPrj(const CLidarModel& model, const std::string& ascPath, CrsDescriber describe);
// The DTM as a hill-shaded, height-coloured picture with a legend and a scale bar, labelled in the
// cloud's units.
void WriteDtmPicture(const CLidarModel& model, const std::string& path);
// The current state as the hill-shade view draws it, as a PNG of width x height pixels; an empty model
// gives a black picture.
void WritePreviewPng(const CLidarModel& model, int width, int height, const std::string& path,
                     const grid::WorkOptions& work = {});

// The window's two views. DrawHillShadeView first rebuilds hillShade from m_surface when
// m_surfaceChanged is set, and clears the flag; it returns whether it rebuilt. extent is the part of the
// grid shown, the whole tile when absent.
void DrawColourView(const CLidarModel& model, view::CBitmapEx& bitmap);
// The same with the height range found once (ColourViewRange) and the part of the grid shown.
view::HeightRange ColourViewRange(const CLidarModel& model);
void DrawColourView(const CLidarModel& model, const view::HeightRange& range, view::CBitmapEx& bitmap,
                    const std::optional<view::ViewExtent>& extent);

// What the window's status line says of the cell (ix, iy) of the grid: its centre, height and label.
struct CellFacts {
    double centreX = 0.0;
    double centreY = 0.0;
    double height = 0.0;
    // 0 unlabelled, 1 raised pit or non-ground, 2 ground; classified once the cells have classes.
    int label = 0;
    bool classified = false;
};
CellFacts DescribeCell(const CLidarModel& model, int ix, int iy);
bool DrawHillShadeView(CLidarModel& model, grid::DoubleGrid& hillShade, view::CBitmapEx& bitmap,
                       const std::optional<view::ViewExtent>& extent = std::nullopt);

} // namespace plenmark::model
