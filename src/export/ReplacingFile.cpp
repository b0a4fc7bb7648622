/*
 * Writes to a temporary file and renames it over the target on commit; until the rename succeeds
 * the target is untouched.
 */
#include "export/ReplacingFile.h"

#include <filesystem>
#include <system_error>

#include "grid/CCoreException.h"
#include "las/TemporaryPath.h"

namespace plenmark::output {

CReplacingFile::CReplacingFile(const std::string& path)
    : m_path(path), m_temporaryPath(las::TemporaryPathBeside(path))
{
    m_stream.open(m_temporaryPath, std::ios::binary | std::ios::trunc);
    if (!m_stream) {
        throw grid::CCoreException("The file " + path + " could not be created.");
    }
}

CReplacingFile::~CReplacingFile()
{
    if (!m_committed) {
        m_stream.close();
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove(m_temporaryPath, ignored);
    }
}

void CReplacingFile::Commit()
{
    m_stream.flush();
    // Closing comes before the check because the last buffered bytes may fail only then.
    m_stream.close();
    if (m_stream.fail()) {
        throw grid::CCoreException("The file " + m_path + " could not be written completely.");
    }
    std::error_code error;
    std::filesystem::rename(m_temporaryPath, m_path, error);
    if (error) {
        throw grid::CCoreException("The file " + m_path + " could not be replaced: " + error.message() + ".");
    }
    // Set last, so that after any failure above the destructor still removes the temporary file.
    m_committed = true;
}

} // namespace plenmark::output
