#!/usr/bin/env bash
# Times `plenmark-cli run` with all three outputs on synthetic scenes of 1, 10 and 30 million points, cold
# (right after bench/memory_hog has touched and freed 2 GiB and written 1 GiB of files, as another program
# would) and warm (straight after a run), on 1, 2, 4 and all cores: seconds per stage, the wall time, its
# ratio to a plain read and write of the same file (bench/las_copy, cold and warm alike) and the peak
# memory of the whole run. The runs of one size take turns (cold, warm, next thread count), so that a
# drift of the machine's speed falls on all of them.
# Usage: bench/run_pipeline.sh [BUILD_DIR] [SIZES...]; THREADS="1 4" overrides the thread counts,
# MODES="warm" the modes, and RUN_OPTIONS="--refine" adds options to every run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
shift || true
sizes=("$@")
if [ "${#sizes[@]}" -eq 0 ]; then sizes=(1000000 10000000 30000000); fi
read -r -a threadCounts <<<"${THREADS:-1 2 4 $(nproc)}"
read -r -a modes <<<"${MODES:-cold warm}"
read -r -a runOptions <<<"${RUN_OPTIONS:-}"
cli="$build/src/plenmark-cli"
copy="$build/bench/las_copy"
hog="$build/bench/memory_hog"
data="$build/bench-data"
mkdir -p "$data"
trap 'rm -f "$data"/memory_hog.*' EXIT

# wall FILE, peak FILE: the wall time and the peak memory that /usr/bin/time wrote into FILE.
wall() { sed -n 's/^wall: \([0-9.]*\) s$/\1/p' "$1"; }
peak() { sed -n 's/^peak memory: \([0-9]*\) KiB$/\1/p' "$1"; }
# prepare MODE: what comes before a run of that mode.
prepare() { if [ "$1" = cold ]; then "$hog" "$data"; fi; }
timed() { /usr/bin/time -f "peak memory: %M KiB"$'\n'"wall: %e s" -o "$data/time.txt" "$@"; }

for points in "${sizes[@]}"; do
    scene="$data/scene-$points.las"
    [ -f "$scene" ] || "$cli" synth "$scene" --points "$points" --seed 1 >/dev/null
    declare -A copySeconds=()
    for mode in "${modes[@]}"; do
        prepare "$mode"
        timed "$copy" "$scene" "$data/copy-$points.las" >/dev/null
        copySeconds[$mode]="$(wall "$data/time.txt")"
        rm -f "$data/copy-$points.las"
        echo "== $points points, $mode; plain LAS read and write: ${copySeconds[$mode]} s," \
            "$(($(peak "$data/time.txt") / 1024)) MiB"
    done
    for threads in "${threadCounts[@]}"; do
        for mode in "${modes[@]}"; do
            prepare "$mode"
            timed "$cli" run "$scene" --quiet --timings --threads "$threads" --classified "$data/out-$points.las" \
                --dtm-las "$data/dtm-$points.las" --dtm-txt "$data/dtm-$points.txt" "${runOptions[@]}" >/dev/null 2>"$data/stages.txt"
            seconds="$(wall "$data/time.txt")"
            kib="$(peak "$data/time.txt")"
            # The stages in one line: "Load 0.31, Filter 0.52, ...".
            stages="$(sed -n 's/^\([A-Z][A-Za-z ]*[a-zA-Z]\)  *\([0-9.]*\) s$/\1 \2/p' "$data/stages.txt" |
                grep -v '^total' | paste -sd, - | sed 's/,/, /g')"
            awk -v s="$seconds" -v c="${copySeconds[$mode]}" -v k="$kib" -v n="$points" -v t="$threads" \
                -v m="$mode" -v st="$stages" 'BEGIN {
                printf "-- %s, %d thread(s): %s\n   wall %.2f s, %.1f ns per point, %.1f x the plain read and write; peak memory %d MiB (%.0f bytes per point)\n",
                    m, t, st, s, s * 1e9 / n, (c > 0 ? s / c : 0), k / 1024, k * 1024 / n }'
            rm -f "$data/out-$points.las" "$data/dtm-$points.las" "$data/dtm-$points.txt"
        done
    done
done
