#!/usr/bin/env bash
# Times `plenmark-cli run` with all three outputs on synthetic scenes of 1, 10 and 30 million points:
# seconds per stage and the peak memory of the whole run. Usage: bench/run_pipeline.sh [BUILD_DIR] [SIZES...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
shift || true
sizes=("$@")
if [ "${#sizes[@]}" -eq 0 ]; then sizes=(1000000 10000000 30000000); fi
cli="$build/src/plenmark-cli"
data="$build/bench-data"
mkdir -p "$data"
for points in "${sizes[@]}"; do
    scene="$data/scene-$points.las"
    [ -f "$scene" ] || "$cli" synth "$scene" --points "$points" --seed 1 >/dev/null
    echo "== $points points"
    /usr/bin/time -f "peak memory: %M KiB, wall: %e s" "$cli" run "$scene" --quiet --timings \
        --classified "$data/out-$points.las" --dtm-las "$data/dtm-$points.las" --dtm-txt "$data/dtm-$points.txt" \
        2>&1 >/dev/null
done
