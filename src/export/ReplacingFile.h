#pragma once

#include <fstream>
#include <string>

namespace plenmark::output {

// An output file that replaces its target only when complete: the data go to a temporary file in the
// target's folder, which Commit() renames over the target. Destroyed without Commit(), the temporary
// file is removed and the target stays as it was. Failures throw CCoreException naming the path.
class CReplacingFile {
public:
    explicit CReplacingFile(const std::string& path);
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    std::ostream& Stream() { return m_stream; }
    void Commit();

private:
    std::string m_path;
    std::string m_temporaryPath;
    std::ofstream m_stream;
    bool m_committed = false;
};

} // namespace plenmark::output
