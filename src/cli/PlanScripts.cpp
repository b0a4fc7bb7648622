/*
 * Generates the shell text of a plan: the quoted job lines and the three bash scripts that run
 * them with GNU parallel, run them as a Slurm array, or join the results. The scripts share one
 * folder, whose quoted path each assigns to out, and they meet through its files: both runners
 * read jobs.txt, and the finishing script reads tiles.txt and the summaries and logs the jobs
 * leave. A job line skips a tile whose summary exists, so either runner can be started again.
 */
#include "cli/PlanScripts.h"

namespace plenmark::cli {

// Inside single quotes the shell takes every character literally except the quote itself, which
// has to close the string, add an escaped quote and open it again: it's becomes 'it'\''s'. Empty
// text gives '', which is still one argument.
std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Gives one line of the form test -e 'SUMMARY' || 'cli' 'run' ... 2> 'LOG'. The redirection
// belongs to the command after ||, so a skipped tile leaves its old log alone, while a new attempt
// empties it first. The arguments must hold no line break, since both runners take one line as one
// job.
std::string JobLine(const std::vector<std::string>& command, const std::string& summary,
                    const std::string& errorLog)
{
    // Appended piece by piece: GCC 12 warns falsely on a literal + a temporary string.
    std::string line = "test -e ";
    line += ShellQuote(summary);
    line += " ||";
    for (const std::string& word : command) {
        line += ' ';
        line += ShellQuote(word);
    }
    line += " 2> ";
    line += ShellQuote(errorLog);
    line += '\n';
    return line;
}

// The folder is quoted once, in the assignment; the rest of the script uses "$out", so a name with
// spaces stays one word. exec replaces the shell, so the exit status of parallel is that of the
// script.
std::string ParallelScript(const std::string& outDir)
{
    const std::string out = ShellQuote(outDir);
    return "#!/usr/bin/env bash\n"
           "# Runs every tile of jobs.txt with GNU parallel, on all cores by default; the arguments go to\n"
           "# parallel (-j N, --sshloginfile FILE for several machines sharing this folder). A tile whose\n"
           "# summary exists is complete and skipped by its own line (not by the job log, which would also\n"
           "# skip a tile whose outputs were removed since), so running this again after an interruption\n"
           "# finishes the remaining tiles only. Then run finish.sh.\n"
           "set -euo pipefail\n"
           "out=" +
           out +
           "\n"
           "exec parallel --joblog \"$out/joblog.txt\" \"$@\" < \"$out/jobs.txt\"\n";
}

// jobCount must equal the number of lines in jobs.txt: with 3 jobs the array is 1-3, and sed,
// which also counts from 1, prints the line of the task. The #SBATCH lines must stay above the
// first command, because sbatch stops looking for them there. bash -c parses the line again, which
// is what resolves the quotes and the redirection JobLine put in.
std::string SlurmScript(const std::string& outDir, std::size_t jobCount)
{
    const std::string out = ShellQuote(outDir);
    return "#!/usr/bin/env bash\n"
           "#SBATCH --job-name=plenmark\n"
           "#SBATCH --array=1-" +
           std::to_string(jobCount) +
           "\n"
           "# Task i runs line i of jobs.txt, the lines run.sh gives GNU parallel; submit with sbatch and "
           "run\n"
           "# finish.sh when every task has ended. A complete tile is skipped, so the array may be "
           "submitted\n"
           "# again after an interruption.\n"
           "set -euo pipefail\n"
           "out=" +
           out +
           "\n"
           "task=\"${SLURM_ARRAY_TASK_ID:-}\"\n"
           "if ! [[ \"$task\" =~ ^[1-9][0-9]*$ ]]; then\n"
           "    echo \"slurm.sh: SLURM_ARRAY_TASK_ID is '$task', expected a task number from 1\" >&2\n"
           "    exit 2\n"
           "fi\n"
           "line=\"$(sed -n \"${task}p\" \"$out/jobs.txt\")\"\n"
           "if [ -z \"$line\" ]; then\n"
           "    echo \"slurm.sh: jobs.txt has no line $task\" >&2\n"
           "    exit 2\n"
           "fi\n"
           "# PLENMARK_PRINT_JOB=1 prints the line instead of running it.\n"
           "if [ -n \"${PLENMARK_PRINT_JOB:-}\" ]; then\n"
           "    printf '%s\\n' \"$line\"\n"
           "    exit 0\n"
           "fi\n"
           "exec bash -c \"$line\"\n";
}

// The script runs without set -e, so one failed step doesn't keep the rest from being reported;
// failures are gathered in status instead. The mosaic takes only tiles whose summary and GeoTIFF
// both exist and are not empty.
std::string FinishScript(const std::string& outDir)
{
    const std::string out = ShellQuote(outDir);
    // Each summary is read as five tab-separated fields; when the fourth is not "points", the
    // ground share is marked with * and explained below the table. For a tile without a summary
    // the log decides the reason: its last line that isn't blank, an interruption if the log is
    // empty, or "not run" if there is none, since a job creates its log on starting. The closing
    // test in the braces gives the whole group its status, which turns failed tiles into exit code
    // 1.
    return "#!/usr/bin/env bash\n"
           "# Joins the tiles: the DTM mosaic dtm.vrt over the tiles' GeoTIFFs, and summary.txt, one line "
           "per\n"
           "# tile with the failed tiles and their reasons. Exits 1 when a tile has no complete outputs.\n"
           "set -uo pipefail\n"
           "out=" +
           out +
           "\n"
           "status=0\n"
           ": > \"$out/dtm-files.txt\"\n"
           "while IFS= read -r name; do\n"
           "    if [ -s \"$out/summary/$name.txt\" ] && [ -s \"$out/dtm/$name.tif\" ]; then\n"
           "        printf '%s\\n' \"$out/dtm/$name.tif\" >> \"$out/dtm-files.txt\"\n"
           "    fi\n"
           "done < \"$out/tiles.txt\"\n"
           "if [ -s \"$out/dtm-files.txt\" ]; then\n"
           "    gdalbuildvrt -q -overwrite -input_file_list \"$out/dtm-files.txt\" \"$out/dtm.vrt\" || "
           "status=1\n"
           "fi\n"
           "{\n"
           "    printf '%-32s %12s %9s %10s\\n' tile points ground seconds\n"
           "    points=0\n"
           "    seconds=0\n"
           "    done=0\n"
           "    failures=()\n"
           "    ofCells=0\n"
           "    while IFS= read -r name; do\n"
           "        if [ -s \"$out/summary/$name.txt\" ]; then\n"
           "            IFS=$'\\t' read -r tile count ground of time < \"$out/summary/$name.txt\"\n"
           "            unit='% '\n"
           "            if [ \"$of\" != points ]; then\n"
           "                unit='%*'\n"
           "                ofCells=1\n"
           "            fi\n"
           "            printf '%-32s %12s %7s%s %10s\\n' \"$name\" \"$count\" \"$ground\" \"$unit\" "
           "\"$time\"\n"
           "            points=$((points + count))\n"
           "            seconds=$(awk -v a=\"$seconds\" -v b=\"$time\" 'BEGIN { printf \"%.2f\", a + b }')\n"
           "            done=$((done + 1))\n"
           "        else\n"
           "            reason=\"not run\"\n"
           "            if [ -s \"$out/logs/$name.err\" ]; then\n"
           "                reason=\"$(grep -v '^[[:space:]]*$' \"$out/logs/$name.err\" | tail -n 1)\"\n"
           "            elif [ -e \"$out/logs/$name.err\" ]; then\n"
           "                reason=\"interrupted or failed without a message\"\n"
           "            fi\n"
           "            failures+=(\"$name: $reason\")\n"
           "        fi\n"
           "    done < \"$out/tiles.txt\"\n"
           "    printf '%-32s %12s %9s %10s\\n' \"total ($done tiles)\" \"$points\" '' \"$seconds\"\n"
           "    if [ \"$ofCells\" -eq 1 ]; then\n"
           "        printf '%s\\n' '* of the DTM cells: the points were not classified'\n"
           "    fi\n"
           "    if [ \"${#failures[@]}\" -gt 0 ]; then\n"
           "        printf '\\nFailed tiles (%d):\\n' \"${#failures[@]}\"\n"
           "        printf '  %s\\n' \"${failures[@]}\"\n"
           "    fi\n"
           "    [ \"${#failures[@]}\" -eq 0 ]\n"
           "} > \"$out/summary.txt\" || status=1\n"
           "cat \"$out/summary.txt\"\n"
           "exit \"$status\"\n";
}

} // namespace plenmark::cli
