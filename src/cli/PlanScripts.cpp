#include "cli/PlanScripts.h"

#include <utility>

namespace plenmark::cli {

namespace {

// text with every @KEY@ of values replaced, in one pass: a value is never searched for markers.
std::string Fill(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string filled;
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        if (text[at] == '@') {
            for (const auto& [key, value] : values) {
                const std::string marker = "@" + key + "@";
                if (text.compare(at, marker.size(), marker) == 0) {
                    filled += value;
                    at += marker.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            filled += text[at++];
        }
    }
    return filled;
}

constexpr const char* kJobScript = R"sh(#!/usr/bin/env bash
# One tile's job, as jobs.txt calls it: job.sh NAME COMMAND... runs the command unless the tile is
# complete for this plan, the command's stderr into logs/NAME.err and how it ended into
# logs/NAME.status. After a successful run records/NAME.txt holds the plan's fingerprint and the checksum
# and size of every output; a tile is complete while its record is this plan's and every output is as
# recorded, so a deleted or truncated output, or a folder planned again with other options, runs again.
# PLENMARK_THREADS and PLENMARK_MAX_MEMORY become --threads and --max-memory when the command has none.
# job.sh --check NAME: exit 0 for a complete tile, else a line saying why it is not, and exit 1.
set -uo pipefail
out=@OUT@
fingerprint=@FINGERPRINT@

# The files a command writes: the word after each output option.
outputs_of() {
    local previous=""
    local word
    for word in "$@"; do
        case "$previous" in
        --classified | --dtm-las | --dtm-txt | --dtm-tif | --dtm-asc | --summary) printf '%s\n' "$word" ;;
        esac
        previous="$word"
    done
}

# Why the tile NAME has no record: how its last run ended, from logs/NAME.status.
describe_run() {
    local name="$1"
    local status="$out/logs/$name.status"
    local err="$out/logs/$name.err"
    if [ ! -e "$status" ]; then
        echo "not run"
        return
    fi
    local started="" slurmLog="" code="" unrecorded="" key value
    while IFS=' ' read -r key value; do
        case "$key" in
        started) started="$value" ;;
        slurm-log) slurmLog="$value" ;;
        exit) code="$value" ;;
        unrecorded) unrecorded="$value" ;;
        esac
    done < "$status"
    local logs="log $err"
    if [ -n "$slurmLog" ]; then
        logs="$logs, Slurm log $slurmLog"
    fi
    local message=""
    if [ -s "$err" ]; then
        message="$(grep -v '^[[:space:]]*$' "$err" | tail -n 1)"
    fi
    if [ -z "$code" ]; then
        echo "interrupted: started $started and never ended (its job was killed with it, or its machine" \
            "stopped) ($logs)"
    elif [ -n "$unrecorded" ]; then
        echo "$unrecorded (exit status 0; $logs)"
    elif [ "$code" -eq 0 ]; then
        echo "its run ended well, but its record $out/records/$name.txt was removed since"
    elif [ "$code" -eq 137 ]; then
        echo "killed by SIGKILL (exit status 137): out of memory? ($logs)"
    elif [ "$code" -eq 143 ]; then
        echo "stopped by SIGTERM (exit status 143): cancelled, or its time limit reached? ($logs)"
    elif [ "$code" -eq 130 ]; then
        echo "stopped by SIGINT (exit status 130) ($logs)"
    elif [ "$code" -gt 128 ] && [ "$code" -lt 192 ]; then
        echo "killed by SIG$(kill -l "$((code - 128))" 2>/dev/null || echo "NAL $((code - 128))")" \
            "(exit status $code) ($logs)"
    elif [ -n "$message" ]; then
        echo "$message (exit status $code; $logs)"
    else
        echo "failed without a message (exit status $code; $logs)"
    fi
}

# Returns 0 when the tile NAME is complete for this plan, else prints why not and returns 1.
check() {
    local name="$1"
    local record="$out/records/$name.txt"
    if [ ! -f "$record" ]; then
        describe_run "$name"
        return 1
    fi
    local line=""
    IFS= read -r line < "$record"
    if [ "$line" != "fingerprint $fingerprint" ]; then
        echo "its outputs were made by a plan with other options"
        return 1
    fi
    local written path now
    while IFS=$'\t' read -r written path; do
        if [ ! -f "$path" ]; then
            echo "$path is missing: written by its run, removed since"
            return 1
        fi
        now="$(cksum < "$path")"
        if [ "$now" != "$written" ]; then
            echo "$path is not as its run wrote it: ${now#* } bytes, written ${written#* }"
            return 1
        fi
    done < <(tail -n +2 "$record")
    return 0
}

# Writes records/NAME.txt for the outputs of COMMAND, whole or not at all.
record_outputs() {
    local name="$1"
    shift
    local record="$out/records/$name.txt"
    local path
    {
        printf 'fingerprint %s\n' "$fingerprint"
        while IFS= read -r path; do
            if [ ! -f "$path" ]; then
                printf 'unrecorded its run ended well but did not write %s\n' "$path" >> "$out/logs/$name.status"
                rm -f "$record.tmp"
                return 1
            fi
            printf '%s\t%s\n' "$(cksum < "$path")" "$path"
        done < <(outputs_of "$@")
    } > "$record.tmp" && mv -f "$record.tmp" "$record"
}

if [ "${1:-}" = --check ]; then
    check "$2"
    exit
fi
name="$1"
shift
if check "$name" > /dev/null; then
    exit 0
fi
mkdir -p "$out/records" "$out/logs"
rm -f "$out/records/$name.txt"
status="$out/logs/$name.status"
args=("$@")
has_option() {
    local word
    for word in "${args[@]}"; do
        [ "$word" = "$1" ] && return 0
    done
    return 1
}
given=()
if [ -n "${PLENMARK_THREADS:-}" ] && ! has_option --threads; then
    given+=(--threads "$PLENMARK_THREADS")
fi
if [ -n "${PLENMARK_MAX_MEMORY:-}" ] && ! has_option --max-memory; then
    given+=(--max-memory "$PLENMARK_MAX_MEMORY")
fi
args+=("${given[@]}")
{
    printf 'started %s on %s' "$(date '+%Y-%m-%d %H:%M:%S')" "${HOSTNAME:-$(uname -n)}"
    if [ -n "${SLURM_ARRAY_JOB_ID:-}" ]; then
        printf ' as Slurm task %s_%s' "$SLURM_ARRAY_JOB_ID" "${SLURM_ARRAY_TASK_ID:-}"
    fi
    printf '\n'
    if [ "${#given[@]}" -gt 0 ]; then
        printf 'given %s\n' "${given[*]}"
    fi
    if [ -n "${PLENMARK_SLURM_LOG:-}" ]; then
        printf 'slurm-log %s\n' "$PLENMARK_SLURM_LOG"
    fi
} > "$status"
# A TERM or INT from the batch system reaches the command too, which stops cleanly; the trap keeps this
# script alive until then, so that it records how the command ended.
trap ':' TERM INT
"${args[@]}" 2> "$out/logs/$name.err"
code=$?
trap - TERM INT
if [ "$code" -eq 0 ] && ! record_outputs "$name" "${args[@]}"; then
    code=1
fi
printf 'exit %s\n' "$code" >> "$status"
exit "$code"
)sh";

constexpr const char* kParallelScript = R"sh(#!/usr/bin/env bash
# Runs every tile of jobs.txt with GNU parallel; the arguments go to parallel (-j N, --sshloginfile FILE
# for several machines sharing this folder). Each job takes the cores of this machine divided by the job
# count as threads (at least one): -j N as given (also +N, -N, N%), or, without -j, the cores or the
# tiles, whichever is fewer, passed to parallel as -j. plan --threads T, or PLENMARK_THREADS=T in the
# environment, sets the threads instead (machines of another size under --sshloginfile need it).
# A complete tile is skipped by its own line (not by the job log, which would also skip a tile whose
# outputs were removed since), so running this again after an interruption or a failure runs only the
# incomplete tiles. Then run finish.sh.
set -euo pipefail
out=@OUT@
tiles=@COUNT@
# nproc counts the CPUs this process may run on; OMP_NUM_THREADS would change its answer.
cores="$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc 2>/dev/null || echo 1)"
args=("$@")
jobs=""
for ((i = 0; i < ${#args[@]}; ++i)); do
    case "${args[i]}" in
    -j | -P | --jobs | --max-procs) jobs="${args[i + 1]:-}" ;;
    --jobs=* | --max-procs=*) jobs="${args[i]#*=}" ;;
    -j?* | -P?*) jobs="${args[i]:2}" ;;
    esac
done
defaultJobs=()
if [ -z "$jobs" ]; then
    jobs=$((cores < tiles ? cores : tiles))
    defaultJobs=(-j "$jobs")
fi
if [ -z "${PLENMARK_THREADS:-}" ]; then
    # What parallel runs at once: a number, or one relative to the cores; anything else (0 for as many
    # as possible, a file) as many as the cores.
    running="$cores"
    if [[ "$jobs" =~ ^[1-9][0-9]{0,5}$ ]]; then
        running="$jobs"
    elif [[ "$jobs" =~ ^\+([0-9]{1,6})$ ]]; then
        running=$((cores + BASH_REMATCH[1]))
    elif [[ "$jobs" =~ ^-([0-9]{1,6})$ ]]; then
        running=$((cores - BASH_REMATCH[1]))
    elif [[ "$jobs" =~ ^([0-9]{1,6})%$ ]]; then
        running=$((cores * BASH_REMATCH[1] / 100))
    fi
    threads=$((running > 0 ? cores / running : 1))
    export PLENMARK_THREADS=$((threads > 0 ? threads : 1))
fi
exec parallel --joblog "$out/joblog.txt" --env PLENMARK_THREADS "${defaultJobs[@]}" "$@" < "$out/jobs.txt"
)sh";

constexpr const char* kSlurmScript = R"sh(#!/usr/bin/env bash
#SBATCH --job-name=plenmark
@ARRAY@# Task i of an array job runs line OFFSET + i of jobs.txt (OFFSET the first argument, default 0),
# the lines that run.sh gives GNU parallel. submit.sh submits it in arrays that fit the cluster's
# MaxArraySize, with the logs under logs/, and then finish.sh. A task uses the CPUs (-c) and the memory
# (--mem, --mem-per-cpu) it is given, unless plan fixed --threads or --max-memory. A complete tile is
# skipped, so a task or the whole array may be submitted again after a failure.
set -euo pipefail
out=@OUT@
tiles=@COUNT@
offset="${1:-0}"
task="${SLURM_ARRAY_TASK_ID:-}"
if ! [[ "$task" =~ ^[1-9][0-9]{0,8}$ ]]; then
    echo "slurm.sh: SLURM_ARRAY_TASK_ID is '$task', expected a task number from 1" >&2
    exit 2
fi
if ! [[ "$offset" =~ ^(0|[1-9][0-9]{0,8})$ ]]; then
    echo "slurm.sh: the offset '$offset' is not a number of tiles" >&2
    exit 2
fi
tile=$((offset + task))
if [ "$tile" -gt "$tiles" ]; then
    echo "slurm.sh: task $task after offset $offset is tile $tile; jobs.txt has $tiles" >&2
    exit 2
fi
line="$(sed -n "${tile}p" "$out/jobs.txt")"
# PLENMARK_PRINT_JOB=1 prints the line instead of running it.
if [ -n "${PLENMARK_PRINT_JOB:-}" ]; then
    printf '%s\n' "$line"
    exit 0
fi
if [ -z "${PLENMARK_THREADS:-}" ] && [[ "${SLURM_CPUS_PER_TASK:-}" =~ ^[1-9][0-9]*$ ]]; then
    export PLENMARK_THREADS="$SLURM_CPUS_PER_TASK"
fi
if [ -z "${PLENMARK_MAX_MEMORY:-}" ]; then
    # Slurm counts memory in MiB, as --max-memory's M does.
    if [[ "${SLURM_MEM_PER_NODE:-}" =~ ^[1-9][0-9]*$ ]]; then
        export PLENMARK_MAX_MEMORY="${SLURM_MEM_PER_NODE}M"
    elif [[ "${SLURM_MEM_PER_CPU:-}" =~ ^[1-9][0-9]*$ ]]; then
        cpus=1
        if [[ "${SLURM_CPUS_PER_TASK:-}" =~ ^[1-9][0-9]*$ ]]; then
            cpus="$SLURM_CPUS_PER_TASK"
        fi
        export PLENMARK_MAX_MEMORY="$((SLURM_MEM_PER_CPU * cpus))M"
    fi
fi
log="$out/logs/slurm-${SLURM_ARRAY_JOB_ID:-}_$task.err"
if [ -e "$log" ]; then
    export PLENMARK_SLURM_LOG="$log"
fi
exec bash -c "$line"
)sh";

constexpr const char* kSubmitScript = R"sh(#!/usr/bin/env bash
# Submits the plan to Slurm: the tiles as array jobs of slurm.sh, as many arrays as the cluster's
# MaxArraySize needs (read from scontrol show config; @MAXARRAY@ when it can't be read), then finish.sh as
# a job that starts once every task has ended (--dependency=afterany). Each task's stdout and stderr go to
# logs/slurm-JOB_TASK.out and .err, finish's to logs/finish-JOB.out.
# Usage: submit.sh [--tiles LIST] [SBATCH OPTIONS...]
#   --tiles 3,7-9   only these tiles (line numbers of tiles.txt), as finish.sh prints for the failed ones
#   SBATCH OPTIONS  go to every job, finish's too, e.g. -p PARTITION -t 2:00:00 --mem 16G -c 8 -A ACCOUNT;
#                   a task runs with the CPUs (-c) and memory (--mem) it is given
# Every path of the plan must be on storage that every node sees, with plenmark-cli installed there.
set -euo pipefail
out=@OUT@
tiles=@COUNT@
list="1-$tiles"
if [ "${1:-}" = --tiles ]; then
    if [ "$#" -lt 2 ]; then
        echo "submit.sh: --tiles needs a list of tile numbers such as 3,7-9" >&2
        exit 2
    fi
    list="$2"
    shift 2
fi
maxArray="$(scontrol show config 2>/dev/null | awk '$1 == "MaxArraySize" { print $3 }' || true)"
if ! [[ "$maxArray" =~ ^[0-9]{1,9}$ ]] || [ "$maxArray" -lt 2 ]; then
    maxArray=@MAXARRAY@
fi
# Task numbers run from 1 to MaxArraySize - 1; tile = offset + task.
chunk=$((maxArray - 1))

declare -A wanted=()
IFS=, read -r -a parts <<< "$list"
for part in "${parts[@]}"; do
    if [[ "$part" =~ ^([0-9]{1,9})-([0-9]{1,9})$ ]]; then
        first=$((10#${BASH_REMATCH[1]}))
        last=$((10#${BASH_REMATCH[2]}))
    elif [[ "$part" =~ ^[0-9]{1,9}$ ]]; then
        first=$((10#$part))
        last=$first
    else
        echo "submit.sh: '$part' in --tiles is not a tile number or range such as 3 or 7-9" >&2
        exit 2
    fi
    if [ "$first" -lt 1 ] || [ "$last" -gt "$tiles" ] || [ "$first" -gt "$last" ]; then
        echo "submit.sh: tiles $part: the plan has tiles 1 to $tiles" >&2
        exit 2
    fi
    for ((i = first; i <= last; ++i)); do
        wanted[$i]=1
    done
done

# Slurm reads % in a log's name as a pattern.
logs="$out/logs"
logs="${logs//%/%%}"
jobs=()
for ((offset = 0; offset < tiles; offset += chunk)); do
    spec=""
    start=0
    previous=0
    end=$((offset + chunk < tiles ? offset + chunk : tiles))
    for ((i = offset + 1; i <= end + 1; ++i)); do
        if [ "$i" -le "$end" ] && [ -n "${wanted[$i]:-}" ]; then
            if [ "$start" -eq 0 ]; then
                start=$((i - offset))
            fi
            previous=$((i - offset))
        elif [ "$start" -ne 0 ]; then
            range="$start"
            if [ "$previous" -ne "$start" ]; then
                range="$start-$previous"
            fi
            spec="${spec:+$spec,}$range"
            start=0
        fi
    done
    [ -n "$spec" ] || continue
    id="$(sbatch --parsable --job-name=plenmark --array="$spec" --output="$logs/slurm-%A_%a.out" \
        --error="$logs/slurm-%A_%a.err" "$@" "$out/slurm.sh" "$offset")"
    id="${id%%;*}"
    jobs+=("$id")
    echo "Submitted array job $id: tasks $spec, task i is tile $offset + i"
done
if [ "${#jobs[@]}" -eq 0 ]; then
    echo "submit.sh: no tile to submit" >&2
    exit 2
fi
dependency="afterany$(printf ':%s' "${jobs[@]}")"
id="$(sbatch --parsable --job-name=plenmark-finish --dependency="$dependency" \
    --output="$logs/finish-%j.out" "$@" "$out/finish.sh")"
id="${id%%;*}"
echo "Submitted finish.sh as job $id, to start when those have ended (--dependency=$dependency)."
echo "Watch with: squeue --me   (or: sacct -j ${jobs[0]}); logs: $out/logs/slurm-JOB_TASK.out, .err"
echo "Then read $out/summary.txt: finish.sh lists the failed tiles and the command that resubmits only those."
)sh";

constexpr const char* kFinishScript = R"sh(#!/usr/bin/env bash
# Joins the tiles once every job has ended. Each tile is checked as its job checks it (job.sh --check:
# its record is this plan's and every output is as its run wrote it). summary.txt gets a line per
# complete tile, then the incomplete ones with their reasons (how the run ended, its exit status and its
# logs) and the command that runs only those again. With every tile complete, dtm.vrt is the mosaic of
# the tiles' GeoTIFFs (gdalbuildvrt); otherwise there is no dtm.vrt, dtm-partial.vrt joins the complete
# tiles only, and this exits 1.
set -uo pipefail
out=@OUT@
status=0
complete=()
failures=()
numbers=()
index=0
while IFS= read -r name; do
    index=$((index + 1))
    if reason="$(bash "$out/job.sh" --check "$name")"; then
        complete+=("$name")
    else
        failures+=("$name: $reason")
        numbers+=("$index")
    fi
done < "$out/tiles.txt"

rm -f "$out/dtm.vrt" "$out/dtm-partial.vrt" "$out/dtm-files.txt"
mosaic=""
if [ "${#complete[@]}" -gt 0 ]; then
    mosaic="$out/dtm.vrt"
    if [ "${#failures[@]}" -gt 0 ]; then
        mosaic="$out/dtm-partial.vrt"
    fi
    for name in "${complete[@]}"; do
        printf '%s\n' "$out/dtm/$name.tif"
    done > "$out/dtm-files.txt"
    gdalbuildvrt -q -overwrite -input_file_list "$out/dtm-files.txt" "$mosaic" || status=1
fi

# The tile numbers as ranges: 2,5-7.
ranges=""
start=""
previous=""
for number in "${numbers[@]}" ""; do
    if [ -n "$number" ] && [ -n "$previous" ] && [ "$number" -eq $((previous + 1)) ]; then
        previous="$number"
        continue
    fi
    if [ -n "$start" ]; then
        range="$start"
        if [ "$previous" -ne "$start" ]; then
            range="$start-$previous"
        fi
        ranges="${ranges:+$ranges,}$range"
    fi
    start="$number"
    previous="$number"
done

{
    printf '%-32s %12s %9s %10s\n' tile points ground seconds
    points=0
    seconds=0
    ofCells=0
    for name in "${complete[@]}"; do
        IFS=$'\t' read -r tile count ground of time < "$out/summary/$name.txt"
        unit='% '
        if [ "$of" != points ]; then
            unit='%*'
            ofCells=1
        fi
        printf '%-32s %12s %7s%s %10s\n' "$name" "$count" "$ground" "$unit" "$time"
        points=$((points + count))
        seconds=$(awk -v a="$seconds" -v b="$time" 'BEGIN { printf "%.2f", a + b }')
    done
    printf '%-32s %12s %9s %10s\n' "total (${#complete[@]} tiles)" "$points" '' "$seconds"
    if [ "$ofCells" -eq 1 ]; then
        printf '%s\n' '* of the DTM cells: the points were not classified'
    fi
    if [ "${#failures[@]}" -gt 0 ]; then
        printf '\nFailed tiles (%d of %d):\n' "${#failures[@]}" "$index"
        printf '  %s\n' "${failures[@]}"
        if [ -n "$mosaic" ]; then
            printf '\nNo dtm.vrt: %s joins the %d complete tiles only.\n' "$mosaic" "${#complete[@]}"
        else
            printf '\nNo dtm.vrt: no tile is complete.\n'
        fi
        printf 'Run only these again, on Slurm: %q --tiles %s [the same sbatch options]\n' \
            "$out/submit.sh" "$ranges"
        printf '                  or here:    %q [-j N]   (it runs the incomplete tiles only)\n' \
            "$out/run.sh"
        printf 'then %q again.\n' "$out/finish.sh"
        status=1
    fi
} > "$out/summary.txt"
cat "$out/summary.txt"
exit "$status"
)sh";

} // namespace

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

std::string JobLine(const std::string& jobScript, const std::string& tile,
                    const std::vector<std::string>& command)
{
    // Appended piece by piece: GCC 12 warns falsely on a literal + a temporary string.
    std::string line = ShellQuote(jobScript);
    line += ' ';
    line += ShellQuote(tile);
    for (const std::string& word : command) {
        line += ' ';
        line += ShellQuote(word);
    }
    line += '\n';
    return line;
}

std::string JobScript(const std::string& outDir, const std::string& fingerprint)
{
    return Fill(kJobScript, {{"OUT", ShellQuote(outDir)}, {"FINGERPRINT", ShellQuote(fingerprint)}});
}

std::string ParallelScript(const std::string& outDir, std::size_t jobCount)
{
    return Fill(kParallelScript, {{"OUT", ShellQuote(outDir)}, {"COUNT", std::to_string(jobCount)}});
}

std::string SlurmScript(const std::string& outDir, std::size_t jobCount)
{
    // A plan that fits one array under the default limit can still be given to sbatch directly.
    const std::string array = jobCount < kDefaultMaxArraySize
                                  ? "#SBATCH --array=1-" + std::to_string(jobCount) + "\n"
                                  : std::string();
    return Fill(kSlurmScript,
                {{"ARRAY", array}, {"OUT", ShellQuote(outDir)}, {"COUNT", std::to_string(jobCount)}});
}

std::string SubmitScript(const std::string& outDir, std::size_t jobCount)
{
    return Fill(kSubmitScript, {{"OUT", ShellQuote(outDir)},
                                {"COUNT", std::to_string(jobCount)},
                                {"MAXARRAY", std::to_string(kDefaultMaxArraySize)}});
}

std::string FinishScript(const std::string& outDir)
{
    return Fill(kFinishScript, {{"OUT", ShellQuote(outDir)}});
}

} // namespace plenmark::cli
