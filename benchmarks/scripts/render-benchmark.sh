#!/usr/bin/env bash
# The renderer's two costs that grow with the work: a folder of 32 short files rendered with
# --jobs 1 and --jobs 2 (wall time and speed-up), and the peak resident memory of rendering
# one hour of stereo 48 kHz audio (about 2.8 GB of scratch files in a temporary folder; sox
# makes the input).
#   bash benchmarks/scripts/render-benchmark.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
render="$build/velunara-render"
module="$build/source/Velunara_artefacts/Release/VST3/Velunara.vst3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/in"
"$build/velunara-demo-source" "$work/phrase.wav"
for i in $(seq -w 1 32); do cp "$work/phrase.wav" "$work/in/take$i.wav"; done

seconds_of() { /usr/bin/time -f "%e" "$@" 2>&1 >/dev/null | tail -1; }
echo "32 files of 4 s (+4 s tail) through the module, \"Celestial Garden\"; best of 3; load: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A best
for jobs in 1 2; do
  best[$jobs]=""
  for _ in 1 2 3; do
    rm -rf "$work/out"
    t="$(seconds_of "$render" --plugin "$module" --preset "Celestial Garden" --tail 4 --jobs "$jobs" --out-dir "$work/out" "$work/in")"
    if [ -z "${best[$jobs]}" ] || awk -v a="$t" -v b="${best[$jobs]}" 'BEGIN { exit !(a < b) }'; then best[$jobs]="$t"; fi
  done
  echo "  --jobs $jobs: ${best[$jobs]} s"
done
awk -v a="${best[1]}" -v b="${best[2]}" 'BEGIN { printf "  speed-up: %.2fx\n", a / b }'

echo "One hour of stereo 48 kHz float audio through the module:"
# Pink noise: the engine never rests, so the hour costs what music would.
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/hour.wav" synth 3600 pinknoise vol 0.25
rm -rf "$work/in" "$work/out"
/usr/bin/time -f "  %e s, peak resident %M kB" "$render" --plugin "$module" --tail 1 "$work/hour.wav" "$work/hour-out.wav"
