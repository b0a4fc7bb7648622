#include "grid/ReplacingFile.h"

#include <cstdint>
#include <filesystem>
#include <random>

#include "grid/CCoreException.h"

namespace plenmark::grid {

namespace {

// A name beside path that no file has yet.
std::string TemporaryPathBeside(const std::string& path)
{
    std::random_device device;
    std::mt19937_64 engine((static_cast<std::uint64_t>(device()) << 32) ^ device());
    for (;;) {
        const std::string candidate = path + "." + std::to_string(engine() % 1000000000ULL) + ".tmp";
        std::error_code error;
        if (!std::filesystem::exists(candidate, error)) {
            return candidate;
        }
    }
}

} // namespace

CReplacingTarget::CReplacingTarget(std::string path)
    : m_path(std::move(path)), m_temporaryPath(TemporaryPathBeside(m_path))
{
}

CReplacingTarget::~CReplacingTarget()
{
    if (!m_committed) {
        std::error_code ignored;
        std::filesystem::remove(m_temporaryPath, ignored);
    }
}

std::error_code CReplacingTarget::Commit()
{
    std::error_code error;
    std::filesystem::rename(m_temporaryPath, m_path, error);
    m_committed = !error;
    return error;
}

CReplacingFile::CReplacingFile(const std::string& path) : m_target(path)
{
    m_stream.open(m_target.TemporaryPath(), std::ios::binary | std::ios::trunc);
    if (!m_stream) {
        throw CCoreException("The file " + path + " could not be created.");
    }
}

void CReplacingFile::Commit()
{
    m_stream.flush();
    m_stream.close();
    if (m_stream.fail()) {
        throw CCoreException("The file " + m_target.Path() + " could not be written completely.");
    }
    if (const std::error_code error = m_target.Commit()) {
        throw CCoreException("The file " + m_target.Path() + " could not be replaced: " + error.message() +
                             ".");
    }
}

} // namespace plenmark::grid
