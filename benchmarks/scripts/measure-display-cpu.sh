#!/usr/bin/env bash
# CPU of the standalone app's message thread while its window is shown and while it is
# minimised, under a virtual X server with a window manager (no audio device needed).
# Prints the share of one core used over each measuring period, from /proc.
#
#   measure-display-cpu.sh [STANDALONE] [SCALE] [SECONDS]
#
# Needs Xvfb, openbox and xdotool (apt-get install xvfb openbox xdotool).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
app="${1:-$root/build/source/Velunara_artefacts/Release/Standalone/Velunara}"
scale="${2:-1}"
seconds="${3:-10}"

for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "measure-display-cpu: $tool is missing (apt-get install xvfb openbox xdotool)" >&2; exit 1; }
done
[ -x "$app" ] || { echo "measure-display-cpu: no standalone app at '$app'" >&2; exit 1; }
case "$scale" in 1|2) ;; *) echo "measure-display-cpu: scale must be 1 or 2, not '$scale'" >&2; exit 1 ;; esac

display=":$((50 + RANDOM % 400))"
home="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$home"; }
trap cleanup EXIT

Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
sleep 1
DISPLAY="$display" openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
# A home of its own, so no saved window size or audio settings of an earlier run apply.
DISPLAY="$display" HOME="$home" "$app" >/dev/null 2>&1 & app_pid=$!; pids+=("$app_pid")

window=""
for _ in $(seq 50); do
  window="$(DISPLAY="$display" xdotool search --pid "$app_pid" --onlyvisible 2>/dev/null | tail -1 || true)"
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "measure-display-cpu: the app showed no window" >&2; exit 1; }
sleep 2
if [ "$scale" = 2 ]; then
  # The window holds the 800 x 440 editor and the app's own bars: grow it by the editor's size.
  eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$window")"
  DISPLAY="$display" xdotool windowsize "$window" "$((WIDTH + 800))" "$((HEIGHT + 440))"
fi
sleep 3

ticks_per_second="$(getconf CLK_TCK)"
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
measure() {
  local before after
  before="$(cpu_ticks)"; sleep "$seconds"; after="$(cpu_ticks)"
  awk -v t="$((after - before))" -v hz="$ticks_per_second" -v s="$seconds" 'BEGIN { printf "%.1f%%", 100 * t / hz / s }'
}

echo "shown (scale $scale): $(measure) of one core over ${seconds} s"
DISPLAY="$display" xdotool windowminimize --sync "$window"
sleep 1
echo "minimised: $(measure) of one core over ${seconds} s"
DISPLAY="$display" xdotool windowactivate --sync "$window" 2>/dev/null || DISPLAY="$display" xdotool windowmap "$window"
sleep 1
echo "shown again: $(measure) of one core over ${seconds} s"
