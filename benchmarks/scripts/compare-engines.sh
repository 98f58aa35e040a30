#!/usr/bin/env bash
# Times the engine against the engine of another revision (by default 7903cff, the last one
# before the engine ran a build per instruction set), in one run, taking turns:
#   bash benchmarks/scripts/compare-engines.sh [REVISION] [ROUNDS]
# Builds that revision's engine benchmark in a build folder of its own (the engine alone, no
# framework), then runs it and this tree's in turn, ROUNDS times (5 by default); prints each
# one's best round per setting and the ratio: the cost per frame in blocks of 256, and the
# worst blocks of 64 frames (the first after prepare, then the 99.9th percentile and the
# maximum of the others, benchmarks/timing/WorstBlock.cpp). This tree's engine runs the widest build the
# CPU has; VELUNARA_INSTRUCTION_SET=baseline in the environment times its baseline build.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"

revision="${1:-7903cff}"
rounds="${2:-5}"
case "$rounds" in ''|*[!0-9]*|0) echo "compare-engines: ROUNDS must be a positive whole number" >&2; exit 2 ;; esac
git -C "$VELUNARA_ROOT" rev-parse --verify --quiet "$revision^{commit}" >/dev/null \
  || { echo "compare-engines: no such revision: $revision" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git -C "$VELUNARA_ROOT" archive "$revision" | tar -x -C "$work"
# The worst-block timer uses only the engine's public API: the same file times both engines.
if [ ! -f "$work/benchmarks/timing/WorstBlock.cmake" ]; then
  cp "$VELUNARA_ROOT/benchmarks/timing/"{WorstBlock.cpp,WorstBlock.cmake,EveryLayerOn.h} "$work/benchmarks/timing/"
  echo 'include(${CMAKE_CURRENT_SOURCE_DIR}/timing/WorstBlock.cmake)' >>"$work/benchmarks/CMakeLists.txt"
fi
engine_only=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVELUNARA_PLUGIN=OFF -DVELUNARA_TESTS=OFF -DVELUNARA_BENCHMARKS=ON)
cmake -S "$work" -B "$work/build" "${engine_only[@]}" >/dev/null
cmake --build "$work/build" --target engine_benchmarks engine_worst_block >/dev/null
cmake -S "$VELUNARA_ROOT" -B "$work/now" "${engine_only[@]}" >/dev/null
cmake --build "$work/now" --target engine_benchmarks engine_worst_block >/dev/null

results="$work/results"
for ((round = 1; round <= rounds; round++)); do
  # Each round starts with the other engine.
  order=(then now)
  ((round % 2 == 0)) && order=(now then)
  for which in "${order[@]}"; do
    folder="$work/build/benchmarks"
    [ "$which" = now ] && folder="$work/now/benchmarks"
    "$folder/engine_benchmarks" --benchmark_filter='^(Defaults|EveryLayerOn)/48000$' 2>/dev/null \
      | awk -v which="$which" '/^(Defaults|EveryLayerOn)/ { for (i = 1; i <= NF; ++i) if ($i ~ /^ns_per_frame=/) { sub ("ns_per_frame=", "", $i); sub (/[^0-9.]+$/, "", $i); print which, $1, $i + 0 } }' >>"$results"
    # first F median M p99 P p99.9 Q max X, in microseconds per block of 64 frames
    "$folder/engine_worst_block" \
      | awk -v which="$which" '{ print which, "WorstBlock64/first_us", $2; print which, "WorstBlock64/p99.9_us", $8; print which, "WorstBlock64/max_us", $10 }' >>"$results"
  done
done

echo "Engine at $revision against this tree, 48 kHz: best of $rounds rounds; ns per stereo frame in blocks of 256, microseconds per block of 64"
awk '
  { key = $2; if (!((key, $1) in best) || $3 < best[key, $1]) best[key, $1] = $3; settings[key] = 1 }
  END {
    printf "%-22s %10s %10s %8s\n", "setting", "then", "now", "now/then"
    for (s in settings) printf "%-22s %10.1f %10.1f %8.2f\n", s, best[s, "then"], best[s, "now"], best[s, "now"] / best[s, "then"]
  }' "$results"
