#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plenmark::cli {

// The text of the files that plan writes. Every path and argument goes into the scripts single-quoted,
// so that a file name (input from outside) can never change what a command does.

// text in single quotes for the shell, each ' written as '\''.
std::string ShellQuote(const std::string& text);

// One line of jobs.txt: the command (each word quoted), skipped when summary exists (the tile is complete),
// its stderr into errorLog.
std::string JobLine(const std::vector<std::string>& command, const std::string& summary,
                    const std::string& errorLog);

// run.sh: every line of jobs.txt through GNU parallel with a job log; the complete tiles skip themselves,
// so that it resumes after an interruption. Its arguments go to parallel (-j N, --sshloginfile FILE).
std::string ParallelScript(const std::string& outDir);

// slurm.sh: an array job of jobCount tasks, task i running line i of jobs.txt.
std::string SlurmScript(const std::string& outDir, std::size_t jobCount);

// finish.sh: the mosaic of the tiles' GeoTIFFs as a GDAL VRT (gdalbuildvrt) and the table of the tiles'
// summaries with the failed tiles and their reasons; exits 1 when a tile failed.
std::string FinishScript(const std::string& outDir);

} // namespace plenmark::cli
