// What a file or a user can do to plenmark-cli run: each case runs the command in a child process (so
// that it may drop its privileges, take signals and have its own sync seam) and checks the exit code,
// the message, that no partial or temporary file stays, that the input is unchanged and that sound
// outputs hold the bytes of a plain run.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CCommandLine.h"
#include "cli/CliTestSupport.h"
#include "cli/Interruption.h"
#include "grid/ReplacingFile.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"

namespace plenmark::cli {
namespace {

namespace fs = std::filesystem;
using las::test::AsString;
using las::test::Bytes;
using las::test::CTempDir;
using las::test::ReadFileBytes;

// Stands in for a copy of the input: the test takes it after the case has prepared the scene and
// compares it once the child has ended. The order of the bytes counts, and the product wraps
// modulo 2^64, which unsigned arithmetic defines. No bytes at all give the start value.
std::uint64_t Checksum(const Bytes& bytes)
{
    std::uint64_t hash = 1469598103934665603ULL; // FNV-1a
    for (std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    return hash;
}

std::string Text(const fs::path& path) { return AsString(ReadFileBytes(path)); }

void WriteText(const fs::path& path, const std::string& text)
{
    las::test::WriteFileBytes(path, las::test::AsBytes(text));
}

// The child's sync seam: logs each sync and whether the watched target existed then, and raises the
// chosen signal at the first file sync, that is during the write, before the rename.
std::string g_syncLog;
// The sync seam gets nothing but a descriptor, so the path it watches has to reach it through a
// global. An empty path never exists, so cases that watch nothing log "-" throughout.
std::string g_watched;
// 0 raises nothing. It is set after the fork, so the parent's copy keeps its 0.
int g_raise = 0;

// Still does the real fsync and returns its result, so the code under test sees true failures. The
// signal is raised on the calling thread, so its handler has run before the fsync starts.
int SeamSync(int fd)
{
    struct stat info {};
    ::fstat(fd, &info);
    const bool folder = S_ISDIR(info.st_mode);
    std::error_code ignored;
    // "file-" means that data was synced while the target name did not exist yet, "folder+" that
    // the folder was synced with the target in place. The space ends each entry and is part of the
    // text a case compares.
    g_syncLog += std::string(folder ? "folder" : "file") + (fs::exists(g_watched, ignored) ? "+" : "-") + " ";
    if (!folder && g_raise != 0) {
        std::raise(g_raise);
    }
    return ::fsync(fd);
}

// The defaults hold if no pipe could be made: an exit code of -1 equals none of the expected
// codes, so such a case can't pass by accident.
struct ChildRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::string syncLog;
    // Taken from ru_maxrss, which Linux gives in kilobytes; the checks therefore write 512 MiB as
    // 512 * 1024.
    long peakKilobytes = 0;
};

// Serves as both the user and the group id of a child without privileges.
constexpr uid_t kNobody = 65534;

ChildRun RunInChild(const std::vector<std::string>& args, bool asNobody, int raiseAtSync,
                    const std::string& watched, std::size_t addressSpace)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(99);
        }
        if (addressSpace != 0) {
            const struct rlimit limit = {addressSpace, addressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // A case that hangs (a FIFO waited for) fails rather than stops the suite.
        ::alarm(120);
        InstallInterruptHandlers();
        g_watched = watched;
        g_raise = raiseAtSync;
        grid::SetFileSync(&SeamSync);
        std::ostringstream out;
        std::ostringstream err;
        const int code = RunCommandLine(args, out, err);
        const std::string message = out.str() + '\0' + err.str() + '\0' + g_syncLog;
        for (std::size_t done = 0; done < message.size();) {
            const ssize_t n = ::write(channel[1], message.data() + done, message.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    ChildRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    run.peakKilobytes = usage.ru_maxrss;
    const std::size_t first = message.find('\0');
    const std::size_t second = message.find('\0', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
        run.out = message.substr(0, first);
        run.err = message.substr(first + 1, second - first - 1);
        run.syncLog = message.substr(second + 1);
    }
    return run;
}

// The outputs of a plain run on the sound input, to which every sound case's outputs must be equal.
struct Reference {
    Bytes classified;
    Bytes dtmLas;
    Bytes dtmText;
};

const std::string kSoundInput = test::DataDir() + "/las12_fmt3_simple.las";
// Its cells are 121 units wide: the default maximum size of 50 spans fewer than two and classes no cell
// ground, which fails the outputs; 1000 finds the ground.
const std::vector<std::string> kSoundMaxSize = {"--max-size", "1000"};

const Reference& SoundReference()
{
    static const Reference reference = [] {
        CTempDir dir;
        const test::CliRun run =
            test::RunCli({"run", kSoundInput, "--quiet", "--max-size", "1000", "--classified",
                          (dir.path() / "c.las").string(), "--dtm-las", (dir.path() / "d.las").string(),
                          "--dtm-txt", (dir.path() / "d.txt").string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return Reference{ReadFileBytes(dir.path() / "c.las"), ReadFileBytes(dir.path() / "d.las"),
                         ReadFileBytes(dir.path() / "d.txt")};
    }();
    return reference;
}

// One case's folder: the input (a copy of the sound file unless the case writes its own) and the paths
// the case names.
struct Scene {
    CTempDir dir;
    // Empty until the test sets it, which has to happen before prepare is called, as most cases
    // use or overwrite it.
    fs::path input;
    fs::path Path(const std::string& name) const { return dir.path() / name; }
};

void WriteCloud(const fs::path& path, const test::CloudSpec& spec)
{
    test::MakeCloud(spec)->Write(path.string());
}

// Points 0 ... 9 x 0 ... 9 one unit apart; the header's box covers the first tenth in X.
test::CloudSpec PointsOutsideTheBounds()
{
    test::CloudSpec spec;
    // Of the X values 0 ... 9 just 0 lies within 0 .. 0.5. The other nine, with ten points each,
    // are the 90 of 100 in the expected warning.
    spec.maxX = 0.5;
    spec.maxY = 9.0;
    for (int x = 0; x < 10; ++x) {
        for (int y = 0; y < 10; ++y) {
            // Heights vary from 1.0 to 1.4 without following either axis: x = 1, y = 2 gives 13 %
            // 5 = 3, so 1.3.
            spec.points.push_back({double(x), double(y), 1.0 + 0.1 * ((x * 7 + y * 3) % 5)});
        }
    }
    return spec;
}

// Ten points on a line with a header box of 1e6 x 1.5e-10: a grid of about 258 million cells.
test::CloudSpec TenPointsHugeGrid()
{
    test::CloudSpec spec;
    spec.maxX = 1e6;
    // The expected cell sizes are the square root of the area per point. Here that is 1e6 *
    // 1.5e-10 / 10 = 1.5e-5, so cells of about 0.00387, and 1e6 / 0.00387 is about 258 million
    // along X.
    spec.maxY = 1.5e-10;
    for (int i = 0; i < 10; ++i) {
        spec.points.push_back({i * 1e5, 0.0, 1.0});
    }
    return spec;
}

// Four points 1e-11 apart: a cell size near 5e-12, so that the default maximum size is about 1e13 cells.
test::CloudSpec TinyCells()
{
    test::CloudSpec spec;
    // LAS stores coordinates as whole multiples of the scale. At 1e-13 a distance of 1e-11 is 100
    // steps; with a coarser scale such as 0.001 the four points would fall together and leave no
    // extent.
    spec.scale = 1e-13;
    spec.maxX = 1e-11;
    spec.maxY = 1e-11;
    spec.points = {{0, 0, 0}, {1e-11, 0, 0}, {0, 1e-11, 0}, {1e-11, 1e-11, 0}};
    return spec;
}

// 65536 points one unit apart along X: a DTM of 65536 rows.
test::CloudSpec TallDtm()
{
    test::CloudSpec spec;
    spec.maxX = 65535.0;
    spec.maxY = 1.0;
    spec.scale = 1.0;
    for (int i = 0; i < 65536; ++i) {
        // Y alternates between 0 and 1, which gives the cloud an extent in Y and the DTM its 2
        // columns.
        spec.points.push_back({double(i), double(i % 2), double(i % 3)});
    }
    return spec;
}

// The most a refused input may take in all, in KiB: 64 MiB, or 256 under the sanitizers, whose shadow
// memory alone takes tens of MiB. A claim that were believed would take gigabytes.
long RefusalPeakKilobytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return 256 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return 256 * 1024;
#else
    return 64 * 1024;
#endif
#else
    return 64 * 1024;
#endif
}

// The sound input written as LAZ, then claiming points by the ten million in one chunk that the VLR makes
// as large as 2^32 - 2 records: some 18 KB that must be refused before a byte of the points is allocated.
void WriteHugeChunkLaz(const fs::path& path)
{
    const fs::path laz = path.parent_path() / "sound.laz";
    las::CLasFile cloud;
    test::ReadLas(cloud, kSoundInput);
    cloud.Write(laz.string());
    Bytes bytes = ReadFileBytes(laz);
    const std::string userId = "laszip encoded";
    const std::size_t vlr = AsString(bytes).find(userId) - 2;
    las::test::PutU32(bytes, vlr + 54 + 12, 0xFFFFFFFEu);
    las::test::PutU32(bytes, las::test::kPointCountAt, 59900000);
    las::test::WriteFileBytes(path, bytes);
    fs::remove(laz);
}

// The sound input with its signature and version changed.
void WriteWrongSignature(const fs::path& path)
{
    Bytes bytes = ReadFileBytes(kSoundInput);
    std::copy_n("XXXX", 4, bytes.begin());
    bytes[24] = 9;
    bytes[25] = 9;
    las::test::WriteFileBytes(path, bytes);
}

// The table fills this by position, so a new field belongs at the end with a default; inserted
// earlier, it would shift the values of the existing cases.
struct Case {
    const char* name;
    // Prepares the scene and returns the arguments after "run INPUT".
    std::function<std::vector<std::string>(Scene&)> prepare;
    int exitCode;
    std::vector<std::string> messages; // each must appear on stderr
    // May be null for cases that the common checks cover: exit code, messages, unchanged input and
    // no temporary file.
    std::function<void(const Scene&, const ChildRun&)> check;
    // Changing the user takes root, so a case that sets this has to set needsRoot as well.
    bool asNobody = false;
    bool needsRoot = false;
    int raiseAtSync = 0;
    // Relative to the scene's folder, because that folder doesn't exist yet when the table is
    // built.
    std::string watched{};        // name of the target the sync seam watches
    std::size_t addressSpace = 0; // the child's address space limit in bytes, 0 for none
};

std::vector<Case> Cases()
{
    const Reference& ref = SoundReference();
    return {
        {"symbolic link: written through, the link stays",
         [](Scene& s) {
             fs::create_directory(s.Path("data"));
             WriteText(s.Path("data/real.las"), "old");
             fs::create_symlink("data/real.las", s.Path("link.las"));
             return std::vector<std::string>{"--classified", s.Path("link.las").string()};
         },
         0,
         {},
         [&ref](const Scene& s, const ChildRun&) {
             EXPECT_TRUE(fs::is_symlink(s.Path("link.las")));
             EXPECT_EQ(ReadFileBytes(s.Path("data/real.las")), ref.classified);
         }},
        {"FIFO: written directly, in one piece",
         [](Scene& s) {
             EXPECT_EQ(::mkfifo(s.Path("pipe").c_str(), 0600), 0);
             return std::vector<std::string>{"--dtm-las", s.Path("pipe").string()};
         },
         0,
         {},
         nullptr},
        {"/dev/null as root: written directly, stays a device",
         [](Scene&) {
             return std::vector<std::string>{"--classified", "/dev/null", "--dtm-txt", "/dev/null"};
         },
         0,
         {},
         [](const Scene&, const ChildRun&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); },
         false,
         true},
        {"/dev/null as nobody: written directly",
         [](Scene&) {
             return std::vector<std::string>{"--dtm-las", "/dev/null", "--dtm-txt", "/dev/null"};
         },
         0,
         {},
         [](const Scene&, const ChildRun&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); },
         true,
         true},
        {"output equal to the input",
         [](Scene& s) {
             return std::vector<std::string>{"--dtm-las", s.input.string()};
         },
         2,
         {"is the input file"},
         nullptr},
        {"output equal to the input through a link and another spelling",
         [](Scene& s) {
             fs::create_symlink(s.input, s.Path("alias.las"));
             return std::vector<std::string>{"--dtm-txt", s.Path("alias.las").string(), "--classified",
                                             (s.dir.path() / "." / s.input.filename()).string()};
         },
         2,
         {"is the input file"},
         nullptr},
        {"outputs equal to each other",
         [](Scene& s) {
             fs::create_directory(s.Path("sub"));
             return std::vector<std::string>{"--dtm-las", s.Path("a.las").string(), "--classified",
                                             s.Path("sub/../a.las").string()};
         },
         2,
         {"are the same file"},
         [](const Scene& s, const ChildRun& run) {
             EXPECT_FALSE(fs::exists(s.Path("a.las")));
             EXPECT_EQ(run.out, "");
         }},
        {"points outside the header's bounds",
         [](Scene& s) {
             WriteCloud(s.input, PointsOutsideTheBounds());
             return std::vector<std::string>{"--dtm-txt", s.Path("d.txt").string()};
         },
         0,
         {"Warning: 90 of 100 points lie outside the header's bounds (X 0 .. 0.5, Y 0 .. 9); the grid covers "
          "X "
          "0 .. 9, Y 0 .. 9."},
         [](const Scene& s, const ChildRun&) {
             // Cells of 0.9 over the points' 9 x 9, not over the header's 0.5 x 9.
             EXPECT_EQ(Text(s.Path("d.txt")).substr(0, 6), "11 11\n");
         }},
        {"ten points asking for a huge grid, with a small memory bound",
         [](Scene& s) {
             WriteCloud(s.input, TenPointsHugeGrid());
             return std::vector<std::string>{"--max-memory", "64M", "--dtm-txt", s.Path("d.txt").string()};
         },
         1,
         {"x 1 cells", "needs about 19.2 GiB", "GiB for the whole run", "only 64.0 MiB are available"},
         [](const Scene& s, const ChildRun& run) {
             EXPECT_FALSE(fs::exists(s.Path("d.txt")));
             EXPECT_LT(run.peakKilobytes, 512 * 1024);
         }},
        {"a grid with far more cells than points",
         [](Scene& s) {
             test::CloudSpec spec = TenPointsHugeGrid();
             spec.maxY = 1e-4;
             WriteCloud(s.input, spec);
             return std::vector<std::string>{"--dtm-txt", s.Path("d.txt").string()};
         },
         0,
         {"Warning: the grid has 316228 cells for only 10 points (cell size 3.16227766016838 over an extent "
          "of "
          "1000000 x 0.0001)"},
         nullptr},
        {"out of memory while the grids are allocated",
         [](Scene& s) {
             test::CloudSpec spec = TenPointsHugeGrid();
             // About 20 million cells: 640 MB of grids, 3 GB by the estimate, which the machine has.
             spec.maxY = 2.5e-8;
             WriteCloud(s.input, spec);
             return std::vector<std::string>{"--dtm-txt", s.Path("d.txt").string()};
         },
         1,
         {"Out of memory allocating the grids of ", " x 1 cells (61"},
         [](const Scene& s, const ChildRun&) { EXPECT_FALSE(fs::exists(s.Path("d.txt"))); },
         false,
         false,
         0,
         "",
         std::size_t{400} << 20},
        {"a tiny cell size",
         [](Scene& s) {
             WriteCloud(s.input, TinyCells());
             return std::vector<std::string>{"--dtm-txt", s.Path("d.txt").string()};
         },
         0,
         {},
         [](const Scene& s, const ChildRun& run) {
             EXPECT_TRUE(fs::exists(s.Path("d.txt")));
             EXPECT_LT(run.peakKilobytes, 512 * 1024);
         }},
        {"a maximum size of 1e300",
         [](Scene& s) {
             return std::vector<std::string>{"--max-size", "1e300", "--dtm-txt", s.Path("d.txt").string()};
         },
         0,
         {},
         [](const Scene& s, const ChildRun& run) {
             EXPECT_TRUE(fs::exists(s.Path("d.txt")));
             EXPECT_LT(run.peakKilobytes, 512 * 1024);
         }},
        {"a DTM of 65536 rows: no DTM LAS, the other outputs written",
         [](Scene& s) {
             WriteCloud(s.input, TallDtm());
             return std::vector<std::string>{"--dtm-las", s.Path("d.las").string(), "--dtm-txt",
                                             s.Path("d.txt").string()};
         },
         1,
         {"The DTM of 65536 rows x 2 columns can't be written as a DTM LAS", "write the DTM text or raster"},
         [](const Scene& s, const ChildRun& run) {
             EXPECT_FALSE(fs::exists(s.Path("d.las")));
             EXPECT_EQ(Text(s.Path("d.txt")).substr(0, 8), "65536 2\n");
             EXPECT_NE(run.out.find("Written: " + s.Path("d.txt").string()), std::string::npos);
         }},
        {"a name of 250 characters",
         [](Scene& s) {
             return std::vector<std::string>{"--dtm-txt", s.Path(std::string(246, 'n') + ".txt").string()};
         },
         0,
         {},
         [&ref](const Scene& s, const ChildRun&) {
             EXPECT_EQ(ReadFileBytes(s.Path(std::string(246, 'n') + ".txt")), ref.dtmText);
         }},
        {"SIGINT during the write",
         [](Scene& s) {
             WriteText(s.Path("d.txt"), "old");
             return std::vector<std::string>{"--dtm-txt", s.Path("d.txt").string()};
         },
         130,
         {"stopped by SIGINT"},
         [](const Scene& s, const ChildRun&) { EXPECT_EQ(Text(s.Path("d.txt")), "old"); },
         false,
         false,
         SIGINT,
         "d.txt"},
        {"SIGTERM during the write",
         [](Scene& s) {
             return std::vector<std::string>{"--classified", s.Path("c.las").string()};
         },
         143,
         {"stopped by SIGTERM"},
         [](const Scene& s, const ChildRun&) { EXPECT_FALSE(fs::exists(s.Path("c.las"))); },
         false,
         false,
         SIGTERM,
         "c.las"},
        {"a FIFO as the input, with no writer: refused at once, not waited for",
         [](Scene& s) {
             fs::remove(s.input);
             EXPECT_EQ(::mkfifo(s.input.c_str(), 0600), 0);
             return std::vector<std::string>{"--dtm-txt", s.Path("d.txt").string()};
         },
         1,
         {"ReadError::File could not be open.: not a regular file but a FIFO"},
         [](const Scene& s, const ChildRun&) {
             EXPECT_FALSE(fs::exists(s.Path("d.txt")));
             EXPECT_TRUE(fs::is_fifo(s.input));
         }},
        {"a signature other than LASF",
         [](Scene& s) {
             WriteWrongSignature(s.input);
             return std::vector<std::string>{"--classified", s.Path("c.las").string()};
         },
         1,
         {"ReadError::LAS Header: the file begins with \"XXXX\", not \"LASF\""},
         [](const Scene& s, const ChildRun&) { EXPECT_FALSE(fs::exists(s.Path("c.las"))); }},
        {"a LAZ chunk of 2^32 - 2 points claiming 59.9 million in 18 KB",
         [](Scene& s) {
             WriteHugeChunkLaz(s.input);
             return std::vector<std::string>{"--dtm-txt", s.Path("d.txt").string()};
         },
         1,
         {"ReadError::LAZ point count does not match the chunks: 59900000 points claimed, the ",
          " bytes of compressed point data at byte "},
         [](const Scene& s, const ChildRun& run) {
             EXPECT_FALSE(fs::exists(s.Path("d.txt")));
             EXPECT_LT(run.peakKilobytes, RefusalPeakKilobytes());
         }},
        {"the same LAZ file with a memory bound",
         [](Scene& s) {
             WriteHugeChunkLaz(s.input);
             return std::vector<std::string>{"--max-memory", "100M", "--dtm-txt", s.Path("d.txt").string()};
         },
         1,
         {"ReadError::LAZ point count does not match the chunks: 59900000 points claimed"},
         [](const Scene& s, const ChildRun& run) {
             EXPECT_FALSE(fs::exists(s.Path("d.txt")));
             EXPECT_LT(run.peakKilobytes, RefusalPeakKilobytes());
         }},
        {"a LAS file claiming 10^9 points",
         [](Scene& s) {
             Bytes bytes = ReadFileBytes(kSoundInput);
             las::test::PutU32(bytes, las::test::kPointCountAt, 1000000000);
             las::test::WriteFileBytes(s.input, bytes);
             return std::vector<std::string>{"--max-memory", "100M", "--dtm-txt", s.Path("d.txt").string()};
         },
         1,
         {"ReadError::LAS Points: the file ends after 1065 of 1000000000 point records (record 1066 would "
          "start at byte 36437)"},
         [](const Scene& s, const ChildRun& run) {
             EXPECT_FALSE(fs::exists(s.Path("d.txt")));
             EXPECT_LT(run.peakKilobytes, RefusalPeakKilobytes());
         }},
        {"points beyond the memory bound: refused before they are allocated",
         [](Scene& s) {
             return std::vector<std::string>{"--max-memory", "16K", "--dtm-txt", s.Path("d.txt").string()};
         },
         1,
         {"CLasFile::ReadPoints - can not create points - memory problem?: 1065 points of format 3 need ",
          " bytes, more than the 16384 bytes the reading may take"},
         [](const Scene& s, const ChildRun&) { EXPECT_FALSE(fs::exists(s.Path("d.txt"))); }},
        {"a full device: every writer names the reason",
         [](Scene&) {
             return std::vector<std::string>{"--classified", "/dev/full", "--dtm-las", "/dev/full",
                                             "--dtm-txt",    "/dev/full", "--dtm-asc", "/dev/full",
                                             "--dtm-png",    "/dev/full", "--preview", "/dev/full"};
         },
         1,
         {"/dev/full: WriteError::LAS Header: the data could not be flushed to the file (No space left on "
          "device)",
          "/dev/full: The DTM text could not be written completely: No space left on device.",
          "/dev/full: The ASCII grid could not be written completely: No space left on device.",
          "/dev/full: The file /dev/full could not be written completely: No space left on device."},
         [](const Scene&, const ChildRun&) { EXPECT_TRUE(fs::is_character_file("/dev/full")); }},
        {"the data synced before the rename, the folder after it",
         [](Scene& s) {
             return std::vector<std::string>{"--dtm-las", s.Path("d.las").string()};
         },
         0,
         {},
         [&ref](const Scene& s, const ChildRun& run) {
             EXPECT_EQ(run.syncLog, "file- folder+ ");
             EXPECT_EQ(ReadFileBytes(s.Path("d.las")), ref.dtmLas);
         },
         false,
         false,
         0,
         "d.las"},
    };
}

TEST(Hardening, NothingAFileOrAUserDoesDamagesDataOrTakesTheMachineDown)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const bool root = ::geteuid() == 0;
    // The sanitizers reserve far more address space than any limit a case sets.
#if defined(__SANITIZE_ADDRESS__)
    const bool sanitized = true;
#elif defined(__has_feature)
    const bool sanitized = __has_feature(address_sanitizer);
#else
    const bool sanitized = false;
#endif
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        if (c.addressSpace != 0 && sanitized) {
            std::cout << "skipped under the sanitizers: " << c.name << "\n";
            continue;
        }
        Scene scene;
        scene.input = scene.Path("in.las");
        fs::copy_file(kSoundInput, scene.input);
        if (c.asNobody) {
            fs::permissions(scene.dir.path(), fs::perms::all);
        }
        const std::vector<std::string> extra = c.prepare(scene);
        // A FIFO input would keep the reading of it waiting for a writer.
        const bool regularInput = fs::is_regular_file(scene.input);
        const std::uint64_t inputSum = regularInput ? Checksum(ReadFileBytes(scene.input)) : 0;
        std::vector<std::string> args = {"run", scene.input.string(), "--quiet"};
        if (regularInput && ReadFileBytes(scene.input) == ReadFileBytes(kSoundInput) &&
            std::find(extra.begin(), extra.end(), "--max-size") == extra.end()) {
            args.insert(args.end(), kSoundMaxSize.begin(), kSoundMaxSize.end());
        }
        args.insert(args.end(), extra.begin(), extra.end());

        // A FIFO needs its reader while the child writes.
        std::string fifoBytes;
        std::thread reader;
        if (fs::is_fifo(scene.Path("pipe"))) {
            reader = std::thread([&] {
                const int fd = ::open(scene.Path("pipe").c_str(), O_RDONLY);
                char buffer[65536];
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                    fifoBytes.append(buffer, static_cast<std::size_t>(n));
                }
                ::close(fd);
            });
        }
        const ChildRun run =
            RunInChild(args, c.asNobody, c.raiseAtSync,
                       c.watched.empty() ? "" : scene.Path(c.watched).string(), c.addressSpace);
        if (reader.joinable()) {
            reader.join();
            EXPECT_EQ(las::test::AsBytes(fifoBytes), SoundReference().dtmLas);
            EXPECT_TRUE(fs::is_fifo(scene.Path("pipe")));
        }

        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const std::string& message : c.messages) {
            EXPECT_NE(run.err.find(message), std::string::npos)
                << "expected: " << message << "\nerr: " << run.err;
        }
        if (regularInput) {
            EXPECT_EQ(Checksum(ReadFileBytes(scene.input)), inputSum) << "the input changed";
        }
        for (const std::string& name : scene.dir.Files()) {
            EXPECT_FALSE(name.starts_with(grid::kTemporaryPrefix)) << "left behind: " << name;
        }
        if (c.check) {
            c.check(scene, run);
        }
    }
}

// A temporary file that a killed run left, and the sidecar GDAL made beside it during a GeoTIFF write, are
// named on the next run and by info.
TEST(Hardening, StaleTemporaryFilesAreNamed)
{
    PLENMARK_REQUIRE_REAL_DATA();
    CTempDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    const fs::path stale =
        dir.path() / (std::string(grid::kTemporaryPrefix) + std::to_string(child) + "-00c0ffee.tmp");
    const fs::path sidecar = stale.string() + ".ovr.tmp";
    WriteText(stale, "partial");
    WriteText(sidecar, "partial");
    const fs::path input = dir.path() / "in.las";
    fs::copy_file(kSoundInput, input);
    const test::CliRun info = test::RunCli({"info", input.string()});
    const test::CliRun run = test::RunCli({"run", input.string(), "--quiet", "--max-size", "1000",
                                           "--dtm-txt", (dir.path() / "d.txt").string()});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(run.exitCode, 0);
    for (const fs::path& left : {stale, sidecar}) {
        EXPECT_NE(info.err.find("Warning: " + left.string() + " is a temporary file"), std::string::npos)
            << info.err;
        EXPECT_NE(run.err.find("Warning: " + left.string() + " is a temporary file"), std::string::npos)
            << run.err;
    }
}

TEST(Hardening, MemorySizesParseWithTheirSuffixes)
{
    PLENMARK_REQUIRE_REAL_DATA();
    CTempDir dir;
    const std::string out = (dir.path() / "d.txt").string();
    for (const char* bad : {"0", "-5", "12X", "1.5G", "", "99999999999T"}) {
        const test::CliRun run = test::RunCli(
            {"run", kSoundInput, "--quiet", "--max-size", "1000", "--max-memory", bad, "--dtm-txt", out});
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_NE(run.err.find("is not a memory size"), std::string::npos) << bad << ": " << run.err;
    }
    const test::CliRun run = test::RunCli(
        {"run", kSoundInput, "--quiet", "--max-size", "1000", "--max-memory", "4g", "--dtm-txt", out});
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

} // namespace
} // namespace plenmark::cli
