#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plenmark::cli {

// The text of the files that plan writes. Every path and argument goes into the scripts single-quoted,
// so that a file name (input from outside) can never change what a command does.

// Slurm's default MaxArraySize: an array's task numbers stay below it.
inline constexpr std::size_t kDefaultMaxArraySize = 1001;

// text in single quotes for the shell, each ' written as '\''.
std::string ShellQuote(const std::string& text);

// One line of jobs.txt: jobScript running the tile's command (each word quoted); see JobScript.
std::string JobLine(const std::string& jobScript, const std::string& tile,
                    const std::vector<std::string>& command);

// job.sh NAME COMMAND...: runs one tile's command unless the tile is complete for this plan (its record
// carries fingerprint and every output it lists is as written), with the command's stderr in logs/NAME.err
// and how it ended in logs/NAME.status; on success it records the outputs' checksums and sizes in
// records/NAME.txt. PLENMARK_THREADS and PLENMARK_MAX_MEMORY in the environment become --threads and
// --max-memory when the command has none. job.sh --check NAME exits 0 for a complete tile, else prints
// why it is not (with the exit status, the likely cause and the logs of a failed run) and exits 1.
std::string JobScript(const std::string& outDir, const std::string& fingerprint);

// run.sh: every line of jobs.txt through GNU parallel with a job log; its arguments go to parallel. Each
// job gets the cores divided by parallel's job count as threads; without -j, the job count is the cores
// or the tiles, whichever is fewer.
std::string ParallelScript(const std::string& outDir, std::size_t jobCount);

// slurm.sh [OFFSET]: a task of an array job, task i running line OFFSET + i of jobs.txt with the CPUs and
// memory Slurm gave it.
std::string SlurmScript(const std::string& outDir, std::size_t jobCount);

// submit.sh [--tiles LIST] [SBATCH OPTIONS]: the tiles as arrays of slurm.sh that fit the cluster's
// MaxArraySize, then finish.sh once they have all ended; logs under logs/.
std::string SubmitScript(const std::string& outDir, std::size_t jobCount);

// finish.sh: checks every tile with job.sh --check, writes summary.txt (a line per complete tile, the
// incomplete ones with their reasons and the command that runs only those again) and the DTM mosaic
// dtm.vrt (gdalbuildvrt) when every tile is complete; otherwise exits 1, removes dtm.vrt and joins the
// complete tiles as dtm-partial.vrt.
std::string FinishScript(const std::string& outDir);

} // namespace plenmark::cli
