#pragma once

#include <fstream>
#include <string>
#include <system_error>

namespace plenmark::grid {

// The temporary file of a write that replaces its target only when complete. It lies in the target's
// folder, so that the final rename stays on one file system. Destroyed without a successful Commit(),
// the temporary file is removed and the target stays as it was. The writer opens and fills
// TemporaryPath() itself, in as many steps as it likes.
class CReplacingTarget {
public:
    explicit CReplacingTarget(std::string path);
    ~CReplacingTarget();
    CReplacingTarget(const CReplacingTarget&) = delete;
    CReplacingTarget& operator=(const CReplacingTarget&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& TemporaryPath() const { return m_temporaryPath; }

    // Renames the temporary file over the target; the error of the rename, if any.
    std::error_code Commit();

private:
    std::string m_path;
    std::string m_temporaryPath;
    bool m_committed = false;
};

// An output stream on a CReplacingTarget. Failures throw CCoreException naming the path.
class CReplacingFile {
public:
    explicit CReplacingFile(const std::string& path);
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    std::ostream& Stream() { return m_stream; }
    void Commit();

private:
    CReplacingTarget m_target;
    std::ofstream m_stream;
};

} // namespace plenmark::grid
