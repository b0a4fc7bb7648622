/*
 * GDAL keeps error handlers as a stack and these options per thread, so the classes here set that
 * state in the constructor and undo it in the destructor. Nested traps and options must therefore
 * end in reverse order, on the thread that made them.
 */
#include "export/gdal/GdalSupport.h"

#include <atomic>
#include <mutex>

#include <cpl_conv.h>
#include <gdal.h>

namespace plenmark::output::gdal {

void EnsureGdalRegistered()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

CGdalErrorTrap::CGdalErrorTrap()
{
    EnsureGdalRegistered();
    CPLPushErrorHandlerEx(&CGdalErrorTrap::Handler, this);
}

CGdalErrorTrap::~CGdalErrorTrap() { CPLPopErrorHandler(); }

void CPL_STDCALL CGdalErrorTrap::Handler(CPLErr level, CPLErrorNum /*number*/, const char* message)
{
    if (level != CE_Failure && level != CE_Fatal) {
        return;
    }
    auto* trap = static_cast<CGdalErrorTrap*>(CPLGetErrorHandlerUserData());
    if (trap) {
        trap->m_message = message ? message : "";
    }
}

CScopedConfigOption::CScopedConfigOption(const char* key, const char* value) : m_key(key)
{
    if (const char* previous = CPLGetThreadLocalConfigOption(key, nullptr)) {
        m_previous = previous;
    }
    CPLSetThreadLocalConfigOption(key, value);
}

CScopedConfigOption::~CScopedConfigOption()
{
    // A null value removes the thread's own setting, so a process-wide one applies again.
    CPLSetThreadLocalConfigOption(m_key.c_str(), m_previous ? m_previous->c_str() : nullptr);
}

std::string UniqueMemoryFileName(const std::string& stem)
{
    static std::atomic<unsigned long long> counter{0};
    // The first call with stem "dtm" gives /vsimem/plenmark-dtm-0.tif; the next ends in -1.tif,
    // whatever its stem.
    return "/vsimem/plenmark-" + stem + "-" + std::to_string(counter.fetch_add(1)) + ".tif";
}

} // namespace plenmark::output::gdal
