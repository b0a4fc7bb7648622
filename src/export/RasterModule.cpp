#include "export/RasterModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "grid/CCoreException.h"

namespace plenmark::output {

namespace {

constexpr const char* kModuleFile = "plenmark-raster.so";

// The module's entries, loaded once; the reason when they could not be.
struct LoadedModule {
    RasterEntry entry = nullptr;
    CrsEntry crsEntry = nullptr;
    std::string failure;
};

LoadedModule Load()
{
    LoadedModule loaded;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        loaded.failure = "the program's own folder is unknown (" + error.message() + ")";
        return loaded;
    }
    const std::filesystem::path folder = program.parent_path();
    std::string reasons;
    for (const std::filesystem::path& candidate :
         {folder / kModuleFile, folder.parent_path() / "lib" / "plenmark" / kModuleFile}) {
        // RTLD_NOW: a module that lacks a symbol fails here, not in the middle of a write.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            reasons += (reasons.empty() ? "" : "; ") + std::string(why != nullptr ? why : candidate.string());
            continue;
        }
        // Kept loaded for the rest of the run.
        loaded.entry = reinterpret_cast<RasterEntry>(::dlsym(handle, kRasterEntryName));
        loaded.crsEntry = reinterpret_cast<CrsEntry>(::dlsym(handle, kCrsEntryName));
        if (loaded.entry == nullptr || loaded.crsEntry == nullptr) {
            loaded.failure = candidate.string() + " has no " +
                             (loaded.entry == nullptr ? kRasterEntryName : kCrsEntryName);
            loaded.entry = nullptr;
            loaded.crsEntry = nullptr;
        }
        return loaded;
    }
    loaded.failure = reasons;
    return loaded;
}

const LoadedModule& Module()
{
    static std::once_flag once;
    static LoadedModule module;
    std::call_once(once, [] { module = Load(); });
    return module;
}

CrsDescription DescribeInModule(const las::CrsInfo* crs, const std::string* srs)
{
    const LoadedModule& module = Module();
    if (module.crsEntry == nullptr) {
        throw grid::CCoreException("The CRS can't be named: the GDAL module is not available: " +
                                   module.failure);
    }
    CrsDescription description;
    module.crsEntry(CrsRequest{crs, srs}, description);
    return description;
}

} // namespace

CrsDescription DescribeCloudCrsInModule(const las::CrsInfo& crs) { return DescribeInModule(&crs, nullptr); }

CrsDescription ResolveSrsInModule(const std::string& srs) { return DescribeInModule(nullptr, &srs); }

RasterCrs WriteDtmGeoTiffInModule(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                                  const las::CrsInfo& crs, const std::string& path)
{
    const LoadedModule& module = Module();
    if (module.entry == nullptr) {
        throw grid::CCoreException("The GeoTIFF output is not available: " + module.failure);
    }
    const RasterRequest request{&dtm, &geometry, &crs, &path};
    RasterReply reply;
    module.entry(request, reply);
    switch (reply.failure) {
    case RasterFailure::None:
        return reply.crs;
    case RasterFailure::OutOfMemory:
        throw std::bad_alloc();
    case RasterFailure::Cancelled:
        throw grid::CCoreException(reply.message, grid::CCoreException::Kind::Cancelled);
    case RasterFailure::Error:
        break;
    }
    throw grid::CCoreException(reply.message);
}

} // namespace plenmark::output
