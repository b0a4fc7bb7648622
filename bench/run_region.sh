#!/usr/bin/env bash
# A synthetic region of 16 tiles (synth, then split into 4 x 4 squares) run by plan through GNU parallel:
# the wall time of the region against the sum of the tiles' own seconds, and against one run over the
# merged file on the same lattice (when it fits in memory). Every run writes the DTM GeoTIFF.
# Usage: bench/run_region.sh [BUILD_DIR] [POINTS_PER_TILE] [JOBS]   (defaults: build/release, 2000000, all cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
perTile="${2:-2000000}"
jobs="${3:-$(nproc)}"
cli="$build/src/plenmark-cli"
work="$build/bench-region"
mkdir -p "$work"
rm -rf "$work/tiles" "$work/plan" "$work/merged.tif"

points=$((16 * perTile))
scene="$work/region-$points.las"
[ -f "$scene" ] || "$cli" synth "$scene" --points "$points" --seed 1 >/dev/null

# Four squares along the longer side from the scene's lower-left corner.
read -r minX minY maxX maxY < <("$cli" info "$scene" |
    awk '/^Min:/ { a = $2; b = $3 } /^Max:/ { c = $2; d = $3 } END { print a, b, c, d }')
size=$(awk -v a="$minX" -v b="$minY" -v c="$maxX" -v d="$maxY" \
    'BEGIN { s = (c - a > d - b ? c - a : d - b) / 4; printf "%.3f", s + 0.001 }')
"$cli" split "$scene" --tile-size "$size" --origin-x "$minX" --origin-y "$minY" --out "$work/tiles" | tail -n 1
planned="$("$cli" plan "$work/tiles" --out "$work/plan")"
echo "$planned" | head -n 1
cellSize="$(echo "$planned" | sed -n 's/.*cells of \([0-9.e+-]*\)$/\1/p')"

echo "== the region: plan/run.sh -j $jobs"
regionStart=$(date +%s.%N)
/usr/bin/time -f "region: wall %e s" "$work/plan/run.sh" -j "$jobs" >/dev/null
regionEnd=$(date +%s.%N)
"$work/plan/finish.sh" >/dev/null || true
grep '^total' "$work/plan/summary.txt"
sum=$(cat "$work/plan/summary"/*.txt | awk -F '\t' '{ s += $5 } END { printf "%.1f", s }')
slowest=$(cat "$work/plan/summary"/*.txt | awk -F '\t' '$5 > m { m = $5 } END { printf "%.1f", m }')
tiles=$(ls "$work/plan/summary" | wc -l)

# A corner tile (buffer on two sides) and an inner one (buffer all round), each alone on the machine.
echo "== single tiles alone"
alone() {
    local line
    line="$(grep -F "_$1.las' '--neighbours'" "$work/plan/jobs.txt" | sed 's/^test -e .* || //')"
    /usr/bin/time -o "$work/alone.time" -f "%e %M" bash -c "$line" >/dev/null
    cat "$work/alone.time"
}
corner="$(alone 0_0)"
inner="$(alone 1_1)"

echo "== the merged file: one run"
/usr/bin/time -o "$work/merged.time" -f "%e %M" "$cli" run "$scene" --cell-size "$cellSize" --align \
    --dtm-tif "$work/merged.tif" --quiet >/dev/null
merged="$(cat "$work/merged.time")"

awk -v p="$points" -v t="$tiles" -v j="$jobs" -v w="$(echo "$regionEnd - $regionStart" | bc)" -v s="$sum" \
    -v m="$slowest" -v a="$corner" -v i="$inner" -v g="$merged" 'BEGIN {
    split(a, aa, " "); split(i, ii, " "); split(g, gg, " ");
    printf "\n| %d points, %d tiles | seconds | peak memory |\n| --- | ---: | ---: |\n", p, t;
    printf "| region, run.sh -j %d (wall) | %.1f | |\n", j, w;
    printf "| sum of the tiles own seconds (in that run) | %.1f | |\n", s;
    printf "| slowest tile (in that run) | %.1f | |\n", m;
    printf "| a corner tile alone | %.1f | %.0f MiB |\n", aa[1], aa[2] / 1024;
    printf "| an inner tile alone | %.1f | %.0f MiB |\n", ii[1], ii[2] / 1024;
    printf "| merged file, one run | %.1f | %.0f MiB |\n", gg[1], gg[2] / 1024;
}'
