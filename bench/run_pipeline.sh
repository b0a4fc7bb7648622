#!/usr/bin/env bash
# Times `plenmark-cli run` with all three outputs on synthetic scenes of 1, 10 and 30 million points, with
# 1 thread and with all cores: seconds per stage, the peak memory of the whole run, and the ratio of the
# run's wall time to a plain read and write of the same file (bench/las_copy) measured in the same run.
# Usage: bench/run_pipeline.sh [BUILD_DIR] [SIZES...]; THREADS="1 4" overrides the thread counts, and
# RUN_OPTIONS="--refine" adds options to every run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
shift || true
sizes=("$@")
if [ "${#sizes[@]}" -eq 0 ]; then sizes=(1000000 10000000 30000000); fi
read -r -a threadCounts <<<"${THREADS:-1 $(nproc)}"
read -r -a runOptions <<<"${RUN_OPTIONS:-}"
cli="$build/src/plenmark-cli"
copy="$build/bench/las_copy"
data="$build/bench-data"
mkdir -p "$data"

# seconds FILE: the wall time that /usr/bin/time wrote into FILE.
wall() { sed -n 's/^wall: \([0-9.]*\) s$/\1/p' "$1"; }
peak() { sed -n 's/^peak memory: \([0-9]*\) KiB$/\1/p' "$1"; }

for points in "${sizes[@]}"; do
    scene="$data/scene-$points.las"
    [ -f "$scene" ] || "$cli" synth "$scene" --points "$points" --seed 1 >/dev/null
    /usr/bin/time -f "peak memory: %M KiB"$'\n'"wall: %e s" -o "$data/time.txt" \
        "$copy" "$scene" "$data/copy-$points.las" >/dev/null
    copySeconds="$(wall "$data/time.txt")"
    rm -f "$data/copy-$points.las"
    echo "== $points points; plain LAS read and write: $copySeconds s, $(($(peak "$data/time.txt") / 1024)) MiB"
    for threads in "${threadCounts[@]}"; do
        echo "-- $threads thread(s)"
        /usr/bin/time -f "peak memory: %M KiB"$'\n'"wall: %e s" -o "$data/time.txt" \
            "$cli" run "$scene" --quiet --timings --threads "$threads" --classified "$data/out-$points.las" \
            --dtm-las "$data/dtm-$points.las" --dtm-txt "$data/dtm-$points.txt" "${runOptions[@]}" 2>&1 >/dev/null
        seconds="$(wall "$data/time.txt")"
        kib="$(peak "$data/time.txt")"
        awk -v s="$seconds" -v c="$copySeconds" -v k="$kib" -v n="$points" 'BEGIN {
            printf "wall %.2f s, %.1f ns per point, %.1f x the plain read and write; peak memory %d MiB (%.0f bytes per point)\n",
                s, s * 1e9 / n, (c > 0 ? s / c : 0), k / 1024, k * 1024 / n }'
        rm -f "$data/out-$points.las" "$data/dtm-$points.las" "$data/dtm-$points.txt"
    done
done
