#!/usr/bin/env bash
# Renders the demo phrase through each factory preset and writes docs/presets.md: per preset
# the editor after playing the phrase, a spectrogram of the wet sound, how long the tail rings
# and the decay time per octave band. Runs the plug-in module built in BUILD_DIR.
#   bash docs/preset-gallery.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
render="$build/velunara-render"
module="$build/source/Velunara_artefacts/Release/VST3/Velunara.vst3"
[ -x "$render" ] || { echo "preset-gallery: $render not found; build first" >&2; exit 1; }
[ -d "$module" ] || { echo "preset-gallery: $module not found; build first" >&2; exit 1; }

images="$root/docs/images/presets"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$images"

"$build/velunara-demo-source" "$work/phrase.wav"
page="$work/presets.md"
cat >"$page" <<'HEAD'
# The factory presets

Each preset played with the demo phrase (a soft A minor add9 chord, then a pluck on E5; 4 s),
rendered through the plug-in module by `docs/preset-gallery.sh`, which writes this page.

- **Editor**: the window after the phrase has played through it.
- **Wet**: a spectrogram of the reverb alone (Dry 0, Wet 1) over the phrase and 16 s of tail;
  left channel above, right below, level in dB against a full-scale sine.
- **Tail**: how long after the phrase ends (the file is 4 s long; its last note has faded by
  about 3.5 s) the wet sound stays within 60 dB of its loudest 10 ms.
- **T60**: the decay time of the impulse response (Dry 0, Wet 1) per octave band (IEC 61260-1
  class 1 filters), from the Schroeder curve between -5 and -25 dB, T20
  (`velunara-render --impulse --report`).

HEAD

# The numbers in the renderer's report: "T60 500 Hz    4.10 s" or "... not measurable: ..."
t60_of() { awk -v band="$2" '$1 == "T60" { name = $2 ($3 == "Hz" ? " Hz" : ""); if (name == band) print ($3 == "Hz" ? $4 : $3) }' "$1"; }

while IFS= read -r preset; do
  slug="$(echo "$preset" | tr 'A-Z ' 'a-z-')"
  echo "preset-gallery: $preset"
  # The picture shows the editor built into the renderer; the sound comes from the module.
  "$render" --overwrite --preset "$preset" --snapshot "$images/$slug-editor.png" --feed "$work/phrase.wav"
  "$render" --overwrite --plugin "$module" --preset "$preset" --set dry=0 --set wet=1 --tail 16 --report \
            --spectrogram "$images/$slug-wet.png" "$work/phrase.wav" "$work/$slug-wet.wav" >"$work/wet.txt"
  "$render" --overwrite --plugin "$module" --preset "$preset" --set dry=0 --set wet=1 --impulse --tail 40 --report \
            "$work/ir.wav" >"$work/ir.txt"
  # "tail  4.10 s after ..." or, cut off by --tail, "tail  at least 16.00 s, cut off ...".
  tail_time="$(awk '$1 == "tail" { print ($2 == "at" ? "at least " $4 : $2) }' "$work/wet.txt")"

  {
    echo "## $preset"
    echo
    echo "| editor after the phrase | wet |"
    echo "|---|---|"
    echo "| ![$preset: editor](images/presets/$slug-editor.png) | ![$preset: wet spectrogram](images/presets/$slug-wet.png) |"
    echo
    echo "Tail: **$tail_time s** after the phrase ends."
    echo
    echo "| T60 | 125 Hz | 250 Hz | 500 Hz | 1 kHz | 2 kHz | 4 kHz | 8 kHz | broadband |"
    echo "|---|---|---|---|---|---|---|---|---|"
    row="| seconds"
    for band in "125 Hz" "250 Hz" "500 Hz" "1000 Hz" "2000 Hz" "4000 Hz" "8000 Hz" "broadband"; do
      value="$(t60_of "$work/ir.txt" "$band")"
      [ "$value" = "not" ] && value="–"
      row="$row | $value"
    done
    echo "$row |"
    echo
  } >>"$page"
done < <("$render" --list-presets)

mv "$page" "$root/docs/presets.md"
echo "preset-gallery: wrote docs/presets.md and docs/images/presets/"
