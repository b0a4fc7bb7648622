#include "grid/ReplacingFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "grid/CCoreException.h"
#include "support/LasTestSupport.h"

namespace plenmark::grid {
namespace {

namespace fs = std::filesystem;
using las::test::CTempDir;

// A file that cannot be opened yields an empty string, so a missing target fails a comparison with
// "old" or "new" instead of throwing.
std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// If Commit throws, the file object is destroyed during unwinding, before the caller inspects the
// folder.
void WriteText(const std::string& path, const std::string& text, const Progress& progress = {})
{
    CReplacingFile file(path);
    file.Stream() << text;
    file.Commit(progress);
}

// What the sync seam saw: for each sync, whether the target already held the new text.
struct SyncLog {
    std::string target;
    std::vector<std::string> kinds; // "file" or "folder"
    std::vector<bool> targetWasNew;
};
// RecordingSync receives only a descriptor, so it finds its log here. The pointer must be set
// before that function is installed and stay valid until the seam has ended.
SyncLog* g_log = nullptr;

int RecordingSync(int fd)
{
    struct stat info {};
    ::fstat(fd, &info);
    g_log->kinds.push_back(S_ISDIR(info.st_mode) ? "folder" : "file");
    // The target is read by path, not through the descriptor, so this shows what another reader
    // would see at the moment of the sync.
    g_log->targetWasNew.push_back(Contents(g_log->target) == "new");
    return 0;
}

int FailingSync(int)
{
    // Follows the convention of fsync: -1 for failure, with the reason in errno.
    errno = EIO;
    return -1;
}

// Restores the earlier sync function on scope exit, also when an exception leaves the test, so
// later tests are unaffected.
class CSyncSeam {
public:
    explicit CSyncSeam(FileSync sync) : m_previous(SetFileSync(sync)) {}
    ~CSyncSeam() { SetFileSync(m_previous); }

private:
    FileSync m_previous;
};

TEST(ReplacingFile, SyncsTheDataBeforeTheRenameAndTheFolderAfterIt)
{
    CTempDir dir;
    SyncLog log;
    log.target = (dir.path() / "out.txt").string();
    WriteText(log.target, "old");
    g_log = &log;
    {
        CSyncSeam seam(&RecordingSync);
        WriteText(log.target, "new");
    }
    g_log = nullptr;
    EXPECT_EQ(log.kinds, (std::vector<std::string>{"file", "folder"}));
    // The file sync still finds "old" at the target, giving false; the rename follows, and the
    // folder sync then finds "new", giving true.
    EXPECT_EQ(log.targetWasNew, (std::vector<bool>{false, true}));
    EXPECT_EQ(Contents(log.target), "new");
}

TEST(ReplacingFile, AFailedSyncLeavesTheTargetAndNoTemporaryFile)
{
    CTempDir dir;
    const std::string target = (dir.path() / "out.txt").string();
    WriteText(target, "old");
    // Installed only after the "old" text is written, because that setup write needs a sync that
    // succeeds.
    CSyncSeam seam(&FailingSync);
    EXPECT_THROW(WriteText(target, "new"), CCoreException);
    EXPECT_EQ(Contents(target), "old");
    // A leftover temporary file would appear as a second entry.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFile, ACancelBeforeTheRenameRemovesTheTemporaryFile)
{
    CTempDir dir;
    const std::string target = (dir.path() / "out.txt").string();
    WriteText(target, "old");
    const Progress cancel([](std::string_view, double) { return false; });
    try {
        WriteText(target, "new", cancel);
        FAIL() << "no cancellation";
    } catch (const CCoreException& error) {
        EXPECT_EQ(error.GetKind(), CCoreException::Kind::Cancelled);
    }
    EXPECT_EQ(Contents(target), "old");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFile, WritesThroughASymbolicLinkAndKeepsTheLink)
{
    CTempDir dir;
    fs::create_directory(dir.path() / "data");
    WriteText((dir.path() / "data" / "real.txt").string(), "old");
    // The relative link text is resolved from the link's own folder, not the working directory.
    // The write through link2.txt has to follow two links to reach data/real.txt.
    fs::create_symlink("data/real.txt", dir.path() / "link.txt");
    fs::create_symlink("link.txt", dir.path() / "link2.txt");
    WriteText((dir.path() / "link2.txt").string(), "new");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link2.txt"));
    EXPECT_EQ(Contents(dir.path() / "data" / "real.txt"), "new");
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"data", "link.txt", "link2.txt"}));
}

TEST(ReplacingFile, WritesADeviceDirectly)
{
    // Renaming a file over a device node would replace the node itself, so the device path serves
    // as its own temporary path.
    const CReplacingTarget target("/dev/null");
    EXPECT_TRUE(target.IsDirect());
    EXPECT_EQ(target.TemporaryPath(), "/dev/null");
    WriteText("/dev/null", "anything");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(ReplacingFile, RefusesAFolderByName)
{
    CTempDir dir;
    try {
        WriteText(dir.path().string(), "x");
        FAIL() << "a folder was accepted";
    } catch (const CCoreException& error) {
        EXPECT_NE(std::string(error.what()).find("is a folder"), std::string::npos) << error.what();
    }
}

// The temporary name does not grow with the target's, so a name near the file-name limit works.
TEST(ReplacingFile, ALongNameGetsAShortTemporaryName)
{
    CTempDir dir;
    const std::string name(250, 'n');
    const CReplacingTarget target((dir.path() / name).string());
    EXPECT_LT(fs::path(target.TemporaryPath()).filename().string().size(), 40u);
    // The temporary file shares the target's folder, which keeps the rename within one file
    // system.
    EXPECT_EQ(fs::path(target.TemporaryPath()).parent_path(), dir.path());
    WriteText((dir.path() / name).string(), "new");
    EXPECT_EQ(Contents(dir.path() / name), "new");
}

// The temporary files of processes that no longer run are named, and so are the sidecars a library
// made beside them (a killed GeoTIFF write leaves GDAL's ".ovr.tmp"); live writers' files and names that
// only look alike are not.
TEST(ReplacingFile, FindsTheTemporaryFilesOfProcessesThatNoLongerRun)
{
    CTempDir dir;
    // A child that exits leaves an id that no process has (until the system reuses it).
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string prefix(kTemporaryPrefix);
    const std::string dead = prefix + std::to_string(child) + "-0badf00d";
    const std::string live = prefix + std::to_string(::getppid()) + "-12345678";
    const std::string own = prefix + std::to_string(::getpid()) + "-12345678";
    struct Case {
        std::string name;
        bool stale;
    };
    const std::vector<Case> cases = {
        {dead + ".tmp", true},
        {dead + ".tmp.ovr.tmp", true},
        {dead + ".tmp.msk.ovr.tmp", true},
        {dead + ".tmp.aux.xml", true},
        {dead + ".tmp.msk", true},
        {live + ".tmp", false},
        {live + ".tmp.ovr.tmp", false},
        {own + ".tmp.ovr.tmp", false},
        {dead + ".tmpx", false},
        {dead + ".tmp.", false},
        {dead + ".tm", false},
        {dead + "0.tmp", false},
        {prefix + std::to_string(child) + "-0badf0.tmp", false},
        {prefix + "x.tmp", false},
        {prefix + "x.tmp.ovr.tmp", false},
        {"a.las.ovr.tmp", false},
        {"a.las", false},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        std::ofstream(dir.path() / c.name) << "x";
        if (c.stale) {
            expected.push_back((dir.path() / c.name).string());
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FindStaleTemporaryFiles((dir.path() / "a.las").string()), expected);
}

} // namespace
} // namespace plenmark::grid
