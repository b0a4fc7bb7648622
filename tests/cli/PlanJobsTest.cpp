#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "cli/CliTestSupport.h"
#include "cli/PlanScripts.h"
#include "support/LasTestSupport.h"

// The jobs of a plan as a batch system runs them: the threads and memory each job is given, the Slurm
// arrays that fit MaxArraySize, and what finish.sh says when a tile did not complete. On a synthetic
// region, so that no real file is needed.
namespace plenmark::cli {
namespace {

namespace fs = std::filesystem;
using las::test::CTempDir;
using test::Lines;
using test::ReadText;
using test::RunCli;

int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteText(const fs::path& path, const std::string& text)
{
    las::test::WriteFileBytes(path, las::test::AsBytes(text));
}

void WriteScript(const fs::path& path, const std::string& text)
{
    WriteText(path, text);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// The files of folder, sorted.
std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The CPUs run.sh divides among its jobs.
int Cores()
{
    CTempDir dir;
    const fs::path out = dir.path() / "cores.txt";
    EXPECT_EQ(Shell("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc > " + ShellQuote(out.string())), 0);
    return std::stoi(ReadText(out));
}

// A synthetic scene cut into 2 x 2 tiles, made once for the suite.
class PlanJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<CTempDir>();
        const std::string scene = (s_dir->path() / "scene.las").string();
        ASSERT_EQ(RunCli({"synth", scene, "--points", "120000", "--seed", "5"}).exitCode, 0);
        ASSERT_EQ(RunCli({"split", scene, "--tile-size", "150", "--origin-x", "500000", "--origin-y",
                          "5000000", "--out", Tiles()})
                      .exitCode,
                  0);
        ASSERT_EQ(FilesIn(Tiles()).size(), 4u);
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static std::string Tiles() { return (s_dir->path() / "tiles").string(); }
    static fs::path Dir() { return s_dir->path(); }

    // A program standing in for plenmark-cli that writes its arguments, one per line, to ARGS/TILE.
    static std::string ArgumentRecorder()
    {
        const fs::path script = Dir() / "recorder.sh";
        fs::create_directories(Dir() / "args");
        WriteScript(script, "#!/usr/bin/env bash\nprintf '%s\\n' \"$@\" > " +
                                ShellQuote((Dir() / "args").string()) + "/\"$(basename \"$2\" .las)\"\n");
        return script.string();
    }

    static std::unique_ptr<CTempDir> s_dir;
};

std::unique_ptr<CTempDir> PlanJobs::s_dir;

// The value after option in a recorded argument list, "" when absent; "twice" when given twice.
std::string ValueOf(const std::vector<std::string>& args, const std::string& option)
{
    std::string value;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == option) {
            if (!value.empty()) {
                return "twice";
            }
            value = args[i + 1];
        }
    }
    return value;
}

struct AllocationCase {
    const char* name;
    std::vector<std::string> planOptions;
    // The job's start: run.sh with its arguments, or slurm.sh for a task of the array.
    std::string start;
    std::string environment;
    std::string threads; // expected --threads, "" for none
    std::string memory;  // expected --max-memory, "" for none
};

TEST_F(PlanJobs, EachJobTakesTheCpusAndMemoryItIsGiven)
{
    const int cores = Cores();
    const auto share = [&](int jobs) { return std::to_string(std::max(1, cores / jobs)); };
    const std::string slurm = "SLURM_ARRAY_TASK_ID=1 bash slurm.sh";
    const AllocationCase cases[] = {
        {"run.sh -j 2: the cores halved", {}, "./run.sh -j 2", "", share(2), ""},
        {"run.sh --jobs=3", {}, "./run.sh --jobs=3", "", share(3), ""},
        {"run.sh without -j: a job per tile", {}, "./run.sh", "", share(std::min(cores, 4)), ""},
        {"run.sh -j 0: as many jobs as cores at least", {}, "./run.sh -j 0", "", "1", ""},
        {"PLENMARK_THREADS wins over the share", {}, "./run.sh -j 2", "PLENMARK_THREADS=5", "5", ""},
        {"plan --threads is fixed", {"--threads", "3"}, "./run.sh -j 1", "PLENMARK_THREADS=5", "3", ""},
        {"slurm.sh with -c 3 and --mem 2G",
         {},
         slurm,
         "SLURM_CPUS_PER_TASK=3 SLURM_MEM_PER_NODE=2048",
         "3",
         "2048M"},
        {"slurm.sh with --mem-per-cpu 100M",
         {},
         slurm,
         "SLURM_CPUS_PER_TASK=3 SLURM_MEM_PER_CPU=100",
         "3",
         "300M"},
        {"slurm.sh without either: the affinity mask decides", {}, slurm, "", "", ""},
        {"plan --max-memory is fixed", {"--max-memory", "1G"}, slurm, "SLURM_MEM_PER_NODE=2048", "", "1G"},
    };
    const std::string recorder = ArgumentRecorder();
    for (const AllocationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path plan = Dir() / "allocation";
        fs::remove_all(plan);
        fs::remove_all(Dir() / "args");
        fs::create_directories(Dir() / "args");
        std::vector<std::string> args = {"plan", Tiles(), "--out", plan.string(), "--cli", recorder};
        args.insert(args.end(), c.planOptions.begin(), c.planOptions.end());
        ASSERT_EQ(RunCli(args).exitCode, 0);
        // The recorder writes no outputs: every job fails, which does not matter here.
        Shell(
            "cd " + ShellQuote(plan.string()) +
            " && env -u PLENMARK_THREADS -u PLENMARK_MAX_MEMORY -u SLURM_CPUS_PER_TASK -u SLURM_MEM_PER_NODE "
            "-u SLURM_MEM_PER_CPU -u SLURM_ARRAY_JOB_ID " +
            c.environment + " " + c.start + " > /dev/null 2>&1");
        const std::vector<fs::path> recorded = FilesIn(Dir() / "args");
        ASSERT_FALSE(recorded.empty());
        for (const fs::path& file : recorded) {
            const std::vector<std::string> job = Lines(ReadText(file));
            EXPECT_EQ(ValueOf(job, "--threads"), c.threads) << file;
            EXPECT_EQ(ValueOf(job, "--max-memory"), c.memory) << file;
        }
    }
}

// The run options of units, CRS and refinement go to every job as given; a CRS of several lines, which
// can't go on a job's line, is refused.
TEST_F(PlanJobs, UnitsCrsAndRefinementReachEveryJob)
{
    const std::string recorder = ArgumentRecorder();
    const fs::path plan = Dir() / "options";
    fs::remove_all(Dir() / "args");
    fs::create_directories(Dir() / "args");
    ASSERT_EQ(RunCli({"plan", Tiles(), "--out", plan.string(), "--cli", recorder, "--units", "m", "--crs",
                      "EPSG:28992", "--refine", "--refine-angle", "15"})
                  .exitCode,
              0);
    Shell("cd " + ShellQuote(plan.string()) + " && ./run.sh -j 1 > /dev/null 2>&1");
    const std::vector<fs::path> recorded = FilesIn(Dir() / "args");
    ASSERT_EQ(recorded.size(), 4u);
    for (const fs::path& file : recorded) {
        const std::vector<std::string> job = Lines(ReadText(file));
        EXPECT_EQ(ValueOf(job, "--units"), "m") << file;
        EXPECT_EQ(ValueOf(job, "--crs"), "EPSG:28992") << file;
        EXPECT_EQ(ValueOf(job, "--refine-angle"), "15") << file;
        EXPECT_EQ(std::count(job.begin(), job.end(), "--refine"), 1) << file;
    }
    const auto refused = RunCli(
        {"plan", Tiles(), "--out", (Dir() / "refused").string(), "--crs", "PROJCS[\"a\",\nUNIT[\"m\",1]]"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("--crs: a text of several lines"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Dir() / "refused" / "jobs.txt"));
}

struct ArrayCase {
    const char* name;
    std::size_t tiles;
    const char* maxArraySize; // what scontrol show config says, "" for a scontrol that fails
    const char* submitted;    // submit.sh's arguments
    int exitCode;
    // Each array job's task list and offset, in order.
    std::vector<std::pair<std::string, std::string>> arrays;
};

TEST(PlanScripts, SubmitCutsTheTilesIntoArraysWithinMaxArraySize)
{
    const ArrayCase cases[] = {
        {"1500 tiles, MaxArraySize 1001", 1500, "1001", "", 0, {{"1-1000", "0"}, {"1-500", "1000"}}},
        {"some of them, across the cut",
         1500,
         "1001",
         "--tiles 3,999-1002,1500",
         0,
         {{"3,999-1000", "0"}, {"1-2,500", "1000"}}},
        {"a small limit", 10, "4", "", 0, {{"1-3", "0"}, {"1-3", "3"}, {"1-3", "6"}, {"1", "9"}}},
        {"scontrol fails: the default 1001", 1001, "", "", 0, {{"1-1000", "0"}, {"1", "1000"}}},
        {"one tile", 1, "1001", "--tiles 1", 0, {{"1", "0"}}},
        {"tile 0 does not exist", 4, "1001", "--tiles 0", 2, {}},
        {"past the last tile", 4, "1001", "--tiles 2-5", 2, {}},
        {"a reversed range", 4, "1001", "--tiles 3-2", 2, {}},
        {"not a number", 4, "1001", "--tiles 'x;touch PWNED'", 2, {}},
    };
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const fs::path out = dir.path() / "plan it's";
        const fs::path bin = dir.path() / "bin";
        fs::create_directories(out);
        fs::create_directories(bin);
        std::string jobs;
        for (std::size_t line = 1; line <= c.tiles; ++line) {
            jobs += "echo line " + std::to_string(line) + "\n";
        }
        WriteText(out / "jobs.txt", jobs);
        WriteScript(out / "submit.sh", SubmitScript(out.string(), c.tiles));
        WriteScript(out / "slurm.sh", SlurmScript(out.string(), c.tiles));
        // sbatch writes its arguments (one per line, a blank line after) and answers with a job id.
        const fs::path calls = dir.path() / "calls.txt";
        WriteScript(bin / "sbatch", "#!/usr/bin/env bash\nprintf '%s\\n' \"$@\" '' >> " +
                                        ShellQuote(calls.string()) + "\nn=$(grep -c '^$' " +
                                        ShellQuote(calls.string()) + ")\necho \"$((100 + n));cluster\"\n");
        WriteScript(bin / "scontrol",
                    std::string("#!/usr/bin/env bash\n") +
                        (c.maxArraySize[0] != '\0'
                             ? std::string("echo 'MaxArraySize            = ") + c.maxArraySize + "'\n"
                             : std::string("exit 1\n")));
        const int exitCode = Shell(
            "cd " + ShellQuote(dir.path().string()) + " && PATH=" + ShellQuote(bin.string()) + ":\"$PATH\" " +
            ShellQuote((out / "submit.sh").string()) + " " + c.submitted + " -p batch > /dev/null 2>&1");
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_FALSE(fs::exists(dir.path() / "PWNED"));
        if (c.exitCode != 0) {
            EXPECT_FALSE(fs::exists(calls));
            continue;
        }
        // The calls: one per array, then finish.sh depending on all of them.
        std::vector<std::vector<std::string>> submitted(1);
        for (const std::string& line : Lines(ReadText(calls))) {
            if (line.empty()) {
                submitted.emplace_back();
            } else {
                submitted.back().push_back(line);
            }
        }
        submitted.pop_back();
        ASSERT_EQ(submitted.size(), c.arrays.size() + 1);
        std::string dependency = "--dependency=afterany";
        for (std::size_t i = 0; i < c.arrays.size(); ++i) {
            const std::vector<std::string>& call = submitted[i];
            ASSERT_GE(call.size(), 3u);
            EXPECT_NE(std::find(call.begin(), call.end(), "--array=" + c.arrays[i].first), call.end()) << i;
            EXPECT_NE(std::find(call.begin(), call.end(), "-p"), call.end()) << i;
            EXPECT_EQ(call[call.size() - 2], (out / "slurm.sh").string());
            EXPECT_EQ(call.back(), c.arrays[i].second);
            EXPECT_NE(std::find(call.begin(), call.end(),
                                "--error=" + (out / "logs").string() + "/slurm-%A_%a.err"),
                      call.end());
            dependency += ":" + std::to_string(101 + i);
            // The last task of the array runs the line offset + task.
            const std::string last = c.arrays[i].first.substr(c.arrays[i].first.find_last_of(",-") + 1);
            const fs::path printed = dir.path() / "printed.txt";
            ASSERT_EQ(Shell("PLENMARK_PRINT_JOB=1 SLURM_ARRAY_TASK_ID=" + last + " bash " +
                            ShellQuote((out / "slurm.sh").string()) + " " + c.arrays[i].second + " > " +
                            ShellQuote(printed.string())),
                      0);
            EXPECT_EQ(ReadText(printed),
                      "echo line " + std::to_string(std::stoul(last) + std::stoul(c.arrays[i].second)) +
                          "\n");
        }
        const std::vector<std::string>& finish = submitted.back();
        EXPECT_NE(std::find(finish.begin(), finish.end(), dependency), finish.end()) << dependency;
        EXPECT_EQ(finish.back(), (out / "finish.sh").string());
    }
}

struct FailureCase {
    const char* name;
    // Breaks the complete region in plan (through the shell, in the plan's folder).
    std::function<void(const fs::path& plan)> breakIt;
    // The tiles finish.sh must list, each with a part of its line.
    std::map<std::string, std::string> failed;
};

TEST_F(PlanJobs, FinishNamesEveryIncompleteTileAndTheRerunRepairsIt)
{
    const std::string cli = PLENMARK_CLI_PATH;
    // The reference: the region run at once.
    const fs::path reference = Dir() / "reference";
    ASSERT_EQ(RunCli({"plan", Tiles(), "--out", reference.string(), "--classified", "--cli", cli}).exitCode,
              0);
    ASSERT_EQ(Shell(ShellQuote((reference / "run.sh").string()) + " -j 2 > /dev/null 2>&1"), 0);
    ASSERT_EQ(Shell(ShellQuote((reference / "finish.sh").string()) + " > /dev/null"), 0);

    // plenmark-cli, but on the tile named in the file KILL killed by SIGKILL, as the out-of-memory killer
    // would, and on the one named in FAIL failing with a message; each once.
    const fs::path killer = Dir() / "killer.sh";
    const fs::path kill = Dir() / "KILL";
    const fs::path fail = Dir() / "FAIL";
    const auto once = [](const fs::path& flag, const std::string& action) {
        const std::string quoted = ShellQuote(flag.string());
        return "if [ -e " + quoted + " ] && [ \"$(basename \"$2\")\" = \"$(cat " + quoted +
               ").las\" ]; then rm " + quoted + "; " + action + "; fi\n";
    };
    WriteScript(killer, "#!/usr/bin/env bash\n" + once(kill, "kill -KILL $$") +
                            once(fail, "echo 'plenmark-cli: no space left on device' >&2; exit 1") + "exec " +
                            ShellQuote(cli) + " \"$@\"\n");
    const fs::path plan = Dir() / "failures it's";
    const std::vector<std::string> planArgs = {"plan",         Tiles(), "--out",        plan.string(),
                                               "--classified", "--cli", killer.string()};
    ASSERT_EQ(RunCli(planArgs).exitCode, 0);
    const std::vector<std::string> names = Lines(ReadText(plan / "tiles.txt"));
    ASSERT_EQ(names.size(), 4u);
    const std::string run = ShellQuote((plan / "run.sh").string()) + " -j 2 > /dev/null 2>&1";
    ASSERT_EQ(Shell(run), 0);

    const FailureCase cases[] = {
        {"a job killed by SIGKILL",
         [&](const fs::path& p) {
             fs::remove(p / "dtm" / (names[1] + ".tif"));
             WriteText(kill, names[1]);
             Shell(run);
         },
         {{names[1], "killed by SIGKILL (exit status 137): out of memory? (log " + (plan / "logs").string() +
                         "/" + names[1] + ".err)"}}},
        {"a deleted output",
         [&](const fs::path& p) { fs::remove(p / "classified" / (names[2] + ".las")); },
         {{names[2], (plan / "classified").string() + "/" + names[2] + ".las is missing"}}},
        {"a truncated DTM tile",
         [&](const fs::path& p) { fs::resize_file(p / "dtm" / (names[0] + ".tif"), 1000); },
         {{names[0], (plan / "dtm").string() + "/" + names[0] +
                         ".tif is not as its run wrote it: 1000 bytes, written "}}},
        {"a record of another plan",
         [&](const fs::path& p) {
             const fs::path record = p / "records" / (names[3] + ".txt");
             std::string text = ReadText(record);
             text.replace(text.find(' ') + 1, 4, "0000");
             WriteText(record, text);
         },
         {{names[3], "its outputs were made by a plan with other options"}}},
        {"a removed record",
         [&](const fs::path& p) { fs::remove(p / "records" / (names[1] + ".txt")); },
         {{names[1], "its run ended well, but its record " + (plan / "records").string() + "/" + names[1] +
                         ".txt was removed since"}}},
        {"a job that failed with a message",
         [&](const fs::path& p) {
             fs::remove(p / "summary" / (names[0] + ".txt"));
             WriteText(fail, names[0]);
             Shell(run);
         },
         {{names[0], "plenmark-cli: no space left on device (exit status 1; log " + (plan / "logs").string() +
                         "/" + names[0] + ".err)"}}},
        {"a re-plan with other options over a completed folder",
         [&](const fs::path& p) {
             std::vector<std::string> other = planArgs;
             other.insert(other.end(), {"--max-size", "20"});
             ASSERT_EQ(RunCli(other).exitCode, 0);
             Shell(run);
             // Back to the first options: the results of --max-size 20 must not pass for them.
             const auto replanned = RunCli(planArgs);
             EXPECT_NE(replanned.out.find("every tile runs afresh"), std::string::npos) << replanned.out;
             EXPECT_FALSE(fs::exists(p / "dtm.vrt"));
         },
         {{names[0], "not run"}, {names[1], "not run"}, {names[2], "not run"}, {names[3], "not run"}}},
        {"a re-plan with another thread count keeps every result",
         [&](const fs::path&) {
             std::vector<std::string> other = planArgs;
             other.insert(other.end(), {"--threads", "3"});
             const auto replanned = RunCli(other);
             EXPECT_EQ(replanned.out.find("afresh"), std::string::npos) << replanned.out;
         },
         {}},
    };
    const fs::path summary = plan / "summary.txt";
    const std::string finish = ShellQuote((plan / "finish.sh").string()) + " > /dev/null 2>&1";
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Shell(finish), 0) << ReadText(summary);
        c.breakIt(plan);
        EXPECT_EQ(Shell(finish), c.failed.empty() ? 0 : 1);
        const std::string table = ReadText(summary);
        std::string numbers;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto found = c.failed.find(names[i]);
            if (found == c.failed.end()) {
                EXPECT_EQ(table.find("  " + names[i] + ": "), std::string::npos) << table;
                continue;
            }
            numbers += (numbers.empty() ? "" : ",") + std::to_string(i + 1);
            EXPECT_NE(table.find("  " + names[i] + ": " + found->second), std::string::npos) << table;
        }
        if (c.failed.empty()) {
            EXPECT_TRUE(fs::exists(plan / "dtm.vrt"));
            EXPECT_EQ(table.find("Failed"), std::string::npos) << table;
        } else {
            EXPECT_NE(table.find("Failed tiles (" + std::to_string(c.failed.size()) + " of 4)"),
                      std::string::npos)
                << table;
            EXPECT_FALSE(fs::exists(plan / "dtm.vrt"));
            EXPECT_EQ(fs::exists(plan / "dtm-partial.vrt"), c.failed.size() < 4);
            const std::string resubmit =
                " --tiles " + (c.failed.size() == 4 ? std::string("1-4") : numbers) + " ";
            EXPECT_NE(table.find("submit.sh" + resubmit), std::string::npos) << table;
        }

        // Running the plan again runs the incomplete tiles only and repairs the region.
        std::map<std::string, fs::file_time_type> before;
        for (const std::string& name : names) {
            if (c.failed.count(name) == 0) {
                before[name] = fs::last_write_time(plan / "summary" / (name + ".txt"));
            }
        }
        ASSERT_EQ(Shell(run), 0);
        ASSERT_EQ(Shell(finish), 0) << ReadText(summary);
        EXPECT_TRUE(fs::exists(plan / "dtm.vrt"));
        EXPECT_FALSE(fs::exists(plan / "dtm-partial.vrt"));
        for (const auto& [name, time] : before) {
            EXPECT_EQ(fs::last_write_time(plan / "summary" / (name + ".txt")), time) << name << " ran again";
        }
        for (const char* folder : {"dtm", "classified"}) {
            const std::vector<fs::path> expected = FilesIn(reference / folder);
            const std::vector<fs::path> repaired = FilesIn(plan / folder);
            ASSERT_EQ(repaired.size(), expected.size()) << folder;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(las::test::ReadFileBytes(repaired[i]), las::test::ReadFileBytes(expected[i]))
                    << repaired[i];
            }
        }
    }
}

TEST_F(PlanJobs, PicturesPerTileAreRefusedWithTheReason)
{
    for (const char* picture : {"--dtm-png", "--preview"}) {
        const auto planned = RunCli({"plan", Tiles(), "--out", (Dir() / "pictures").string(), picture});
        EXPECT_EQ(planned.exitCode, 2) << picture;
        EXPECT_NE(planned.err.find("own colour scale"), std::string::npos) << planned.err;
        EXPECT_FALSE(fs::exists(Dir() / "pictures" / "jobs.txt"));
    }
}

} // namespace
} // namespace plenmark::cli
