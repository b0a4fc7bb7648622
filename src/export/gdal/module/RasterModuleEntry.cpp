// The entries of plenmark-raster.so: WriteDtmGeoTiff with its failures turned into the reply, so that no
// exception crosses into the program that loaded the module, and the description of a CRS.
#include <exception>
#include <new>

#include "export/RasterModule.h"
#include "export/gdal/GeoTiffOutput.h"
#include "grid/CCoreException.h"

// C linkage keeps the symbol's name unmangled, so that it can be looked up at run time, and
// default visibility exports it. The four pointers in request must be set, as they are
// dereferenced here.
extern "C" __attribute__((visibility("default"))) void
plenmark_write_dtm_geotiff(const plenmark::output::RasterRequest& request,
                           plenmark::output::RasterReply& reply) noexcept
{
    using plenmark::output::RasterFailure;
    try {
        // Assigned only once the write has returned, so after a failure reply.crs still holds what
        // the caller put there.
        reply.crs =
            plenmark::output::WriteDtmGeoTiff(*request.dtm, *request.geometry, *request.crs, *request.path);
        reply.failure = RasterFailure::None;
    } catch (const plenmark::grid::CCoreException& error) {
        reply.failure = error.GetKind() == plenmark::grid::CCoreException::Kind::Cancelled
                            ? RasterFailure::Cancelled
                            : RasterFailure::Error;
        reply.message = error.what();
    } catch (const std::bad_alloc&) {
        // This handler must stand before the std::exception one, which would also match. It sets
        // the code alone and allocates no text while memory is short.
        reply.failure = RasterFailure::OutOfMemory;
    } catch (const std::exception& error) {
        reply.failure = RasterFailure::Error;
        reply.message = error.what();
    } catch (...) {
        reply.failure = RasterFailure::Error;
        reply.message = "The GeoTIFF could not be written.";
    }
}

extern "C" __attribute__((visibility("default"))) void
plenmark_describe_crs(const plenmark::output::CrsRequest& request,
                      plenmark::output::CrsDescription& description) noexcept
{
    try {
        description = request.srs ? plenmark::output::ResolveSrs(*request.srs)
                                  : plenmark::output::DescribeCloudCrs(*request.crs);
    } catch (const std::bad_alloc&) {
        description = {};
        description.reason = "out of memory";
    } catch (const std::exception& error) {
        description = {};
        description.reason = error.what();
    }
}
