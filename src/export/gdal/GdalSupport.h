#pragma once

#include <memory>
#include <optional>
#include <string>

#include <cpl_error.h>

class OGRSpatialReference;

namespace plenmark::output::gdal {

// The small pieces that keep GDAL at the edge of the raster output: registration, error capture and
// thread-local configuration. Nothing outside src/export/gdal sees a GDAL type.

// Registers GDAL's drivers once per process.
void EnsureGdalRegistered();

// While alive, GDAL's errors on this thread are kept here instead of being printed; the last failure's
// message becomes the text of our exception. Warnings are dropped.
class CGdalErrorTrap {
public:
    CGdalErrorTrap();
    ~CGdalErrorTrap();
    CGdalErrorTrap(const CGdalErrorTrap&) = delete;
    CGdalErrorTrap& operator=(const CGdalErrorTrap&) = delete;

    bool Failed() const { return !m_message.empty(); }
    // The last failure's message, or fallback when GDAL reported none.
    std::string Message(const std::string& fallback) const
    {
        return m_message.empty() ? fallback : m_message;
    }
    void Clear() { m_message.clear(); }

private:
    static void CPL_STDCALL Handler(CPLErr level, CPLErrorNum number, const char* message);
    std::string m_message;
};

// Sets a GDAL configuration option for this thread while alive; the previous value comes back after.
class CScopedConfigOption {
public:
    CScopedConfigOption(const char* key, const char* value);
    ~CScopedConfigOption();
    CScopedConfigOption(const CScopedConfigOption&) = delete;
    CScopedConfigOption& operator=(const CScopedConfigOption&) = delete;

private:
    std::string m_key;
    std::optional<std::string> m_previous;
};

// A name under /vsimem/ (GDAL's in-memory files) that no other call of this process uses.
std::string UniqueMemoryFileName(const std::string& stem);

} // namespace plenmark::output::gdal
