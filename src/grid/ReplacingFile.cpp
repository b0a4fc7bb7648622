#include "grid/ReplacingFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>

#include "grid/CCoreException.h"

namespace plenmark::grid {

namespace fs = std::filesystem;

namespace {

// Shared by the whole process without a lock, so it must not be exchanged while another thread
// commits.
FileSync g_fileSync = &::fsync;

// The path a chain of symbolic links ends at; relative links count from their own folder. A loop ends
// after the system's usual 40 links, and the rename then reports it.
fs::path FollowLinks(fs::path path)
{
    for (int i = 0; i < 40; ++i) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) {
            break;
        }
        const fs::path next = fs::read_symlink(path, error);
        if (error) {
            break;
        }
        // Not normalised: a/link holding ../c gives a/../c, and the system resolves the dots
        // correctly even where a is itself a link.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

fs::path FolderOf(const fs::path& path)
{
    // A bare file name has an empty parent path, which could be neither opened nor listed.
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A name in folder that no file has yet, nor with any of the suffixes.
std::string TemporaryPathIn(const fs::path& folder, const std::vector<std::string>& suffixes)
{
    std::random_device device;
    std::mt19937 engine(device());
    for (;;) {
        char name[64];
        std::snprintf(name, sizeof name, "%.*s%ld-%08x.tmp", static_cast<int>(kTemporaryPrefix.size()),
                      kTemporaryPrefix.data(), static_cast<long>(::getpid()),
                      static_cast<unsigned>(engine()));
        const std::string candidate = (folder / name).string();
        if (!Exists(candidate) &&
            std::none_of(suffixes.begin(), suffixes.end(),
                         [&](const std::string& suffix) { return Exists(candidate + suffix); })) {
            return candidate;
        }
    }
}

// Opens path (a file or a folder) and syncs it; the error, if any.
std::error_code SyncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    std::error_code error;
    if (g_fileSync(fd) != 0) {
        // Taken before close, which may overwrite errno.
        error = {errno, std::generic_category()};
    }
    ::close(fd);
    return error;
}

// The process id in the name of a temporary file or of a sidecar a library made beside one (the temporary
// name followed by a dot and the library's suffix, as GDAL's ".ovr.tmp", ".msk" or ".aux.xml"), or 0 when
// the name is not one of ours.
long WriterOf(const std::string& name)
{
    if (name.compare(0, kTemporaryPrefix.size(), kTemporaryPrefix) != 0) {
        return 0;
    }
    long pid = 0;
    unsigned random = 0;
    int length = 0;
    const std::string rest = name.substr(kTemporaryPrefix.size());
    if (std::sscanf(rest.c_str(), "%ld-%8x%n", &pid, &random, &length) != 2 || pid <= 0 ||
        length != static_cast<int>(rest.find('-')) + 9) {
        return 0;
    }
    const std::string_view tail = std::string_view(rest).substr(static_cast<std::size_t>(length));
    if (!tail.starts_with(".tmp") || (tail.size() > 4 && (tail[4] != '.' || tail.size() == 5))) {
        return 0;
    }
    return pid;
}

} // namespace

FileSync SetFileSync(FileSync sync)
{
    const FileSync previous = g_fileSync;
    g_fileSync = sync;
    return previous;
}

std::string ReplacedPath(const std::string& path) { return FollowLinks(path).string(); }

std::string TemporaryNameStem()
{
    return std::string(kTemporaryPrefix) + std::to_string(static_cast<long>(::getpid())) + "-";
}

CReplacingTarget::CReplacingTarget(std::string path, std::vector<std::string> sidecarSuffixes)
    : m_path(std::move(path))
{
    const fs::path target = FollowLinks(m_path);
    m_finalPath = target.string();
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status)) {
        throw CCoreException("The output " + m_path + " is a folder; expected the name of a file.");
    }
    m_direct = fs::exists(status) && !fs::is_regular_file(status);
    m_temporaryPath = m_direct ? m_finalPath : TemporaryPathIn(FolderOf(target), sidecarSuffixes);
}

CReplacingTarget::~CReplacingTarget()
{
    if (!m_committed && !m_direct) {
        std::error_code ignored;
        fs::remove(m_temporaryPath, ignored);
    }
}

std::error_code CReplacingTarget::Commit(const Progress& progress)
{
    if (m_direct) {
        progress("Writing", 1.0);
        m_committed = true;
        return {};
    }
    // Synced before the rename, or a crash could leave the final name on incomplete data.
    if (const std::error_code error = SyncPath(m_temporaryPath, O_RDONLY)) {
        return error;
    }
    // The last chance to cancel: a throw here leaves the target untouched and the temporary file
    // to the destructor.
    progress("Writing", 1.0);
    std::error_code error;
    fs::rename(m_temporaryPath, m_finalPath, error);
    if (error) {
        return error;
    }
    // Set before the folder sync, since the temporary name is gone by now; an error returned after
    // this means the target has already been replaced.
    m_committed = true;
    // The rename is durable only once the folder is; file systems that can't sync a folder say EINVAL.
    error = SyncPath(FolderOf(m_finalPath).string(), O_RDONLY | O_DIRECTORY);
    if (error == std::errc::invalid_argument) {
        error.clear();
    }
    return error;
}

CReplacingFile::CReplacingFile(const std::string& path) : m_target(path)
{
    m_stream.open(m_target.TemporaryPath(), std::ios::binary | std::ios::trunc);
    if (!m_stream) {
        throw CCoreException("The file " + path + " could not be created.");
    }
}

void CReplacingFile::Commit(const Progress& progress)
{
    // The reason of the flush or the close that failed; a stream that failed before, in a write, keeps
    // its writer's own message.
    const bool failedBefore = m_stream.fail();
    errno = 0;
    m_stream.flush();
    int error = errno;
    m_stream.close();
    if (error == 0) {
        error = errno;
    }
    if (m_stream.fail()) {
        throw CCoreException(WithSystemReason(
            "The file " + m_target.Path() + " could not be written completely.", failedBefore ? 0 : error));
    }
    if (const std::error_code error = m_target.Commit(progress)) {
        throw CCoreException("The file " + m_target.Path() + " could not be replaced: " + error.message() +
                             ".");
    }
}

std::vector<std::string> FindStaleTemporaryFiles(const std::string& path)
{
    std::vector<std::string> stale;
    std::error_code error;
    for (fs::directory_iterator it(FolderOf(FollowLinks(path)), error), end; !error && it != end;
         it.increment(error)) {
        const long pid = WriterOf(it->path().filename().string());
        if (pid == 0 || pid == ::getpid()) {
            continue;
        }
        // Signal 0 only tests for existence. Other errors, such as EPERM for another user's
        // process, mean it may be alive, so its file is not listed.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            stale.push_back(it->path().string());
        }
    }
    std::sort(stale.begin(), stale.end());
    return stale;
}

} // namespace plenmark::grid
