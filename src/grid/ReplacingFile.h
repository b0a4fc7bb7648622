#pragma once

#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "grid/Progress.h"

namespace plenmark::grid {

// Names of the temporary files of replacing writes begin with this, followed by the writing process's id,
// a dash, eight hex digits and ".tmp": short whatever the target's name, and recognisable when a killed
// run left one behind.
inline constexpr std::string_view kTemporaryPrefix = ".plenmark-";

// Makes fd's data durable, as fsync does: 0, or -1 with errno set.
using FileSync = int (*)(int fd);

// Replaces the function with which commits sync the temporary file and the folder; returns the one in
// place before. A seam for tests that watch or fail the syncs; the default is fsync.
FileSync SetFileSync(FileSync sync);

// The temporary file of a write that replaces its target only when complete. A symbolic link is followed
// to its final target, beside which the temporary file lies, so that the link stays and the rename stays
// on one file system. A target that exists and is no regular file (a device such as /dev/null or
// /dev/stdout, a FIFO, a socket) is written directly: TemporaryPath() is then the target itself and
// Commit() renames nothing. Destroyed without a successful Commit(), the temporary file is removed and
// the target stays as it was. The writer opens and fills TemporaryPath() itself, in as many steps as it
// likes. sidecarSuffixes are the names a writer's library makes beside the file it writes (the
// temporary path followed by the suffix): the temporary name is one that none of them has yet either,
// so that no sidecar lands on a file that was there. Throws CCoreException when the target is a folder.
class CReplacingTarget {
public:
    explicit CReplacingTarget(std::string path, std::vector<std::string> sidecarSuffixes = {});
    ~CReplacingTarget();
    CReplacingTarget(const CReplacingTarget&) = delete;
    CReplacingTarget& operator=(const CReplacingTarget&) = delete;

    // The path as given.
    const std::string& Path() const { return m_path; }
    const std::string& TemporaryPath() const { return m_temporaryPath; }
    // True when the target is written directly (no temporary file, no rename).
    bool IsDirect() const { return m_direct; }

    // Syncs the temporary file's data, gives progress its last chance to cancel (stage "Writing", 1.0;
    // a cancellation throws and the destructor removes the file), renames the file over the final target
    // and syncs the folder, so that after a power loss the target holds the old or the new contents,
    // whole. Returns the error of the sync or the rename, if any.
    std::error_code Commit(const Progress& progress = {});

private:
    std::string m_path;
    std::string m_finalPath;
    std::string m_temporaryPath;
    bool m_direct = false;
    bool m_committed = false;
};

// An output stream on a CReplacingTarget. Failures throw CCoreException naming the path.
class CReplacingFile {
public:
    explicit CReplacingFile(const std::string& path);
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    std::ostream& Stream() { return m_stream; }
    // Closes the stream and commits the target; progress may cancel before the target changes.
    void Commit(const Progress& progress = {});

private:
    CReplacingTarget m_target;
    std::ofstream m_stream;
};

// The file that a replacing write to path replaces: path with its chain of symbolic links followed. The
// temporary file lies in its folder.
std::string ReplacedPath(const std::string& path);

// The beginning of every temporary name this process's replacing writes use (kTemporaryPrefix, the
// process id and a dash), their sidecars' names included.
std::string TemporaryNameStem();

// Temporary files of replacing writes in the folder that path's target lies in (after following
// symbolic links) whose writing process no longer runs, and the sidecars a library made beside them
// (the temporary name, a dot and a suffix): left behind by a run that was killed. Sorted.
std::vector<std::string> FindStaleTemporaryFiles(const std::string& path);

} // namespace plenmark::grid
