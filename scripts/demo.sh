#!/usr/bin/env bash
# Renders the demo: a soft chord and a pluck, dry and then through a few settings.
set -euo pipefail
build="${1:?usage: demo.sh BUILD_DIR}"
out="${VELUNARA_DEMO_DIR:-$HOME/velunara-demo}"
mkdir -p "$out"

# Through the installed module, as a DAW would run it; a second run replaces the first's files.
render=("$build/velunara-render" --overwrite)
"$build/velunara-demo-source" "$out/00-dry.wav"

"${render[@]}" --tail 4 "$out/00-dry.wav" "$out/01-default.wav"
"${render[@]}" --tail 8 --set decay=8 --set shimmer=0.65 --set velune=0.65 --set harmony=0.35 \
          --set space=0.35 --set evolution=0.35 --set depth=0.45 --set rate=0.25 --set clarity=0.25 \
          --set low=-1 --set high=1 --set wet=0.45 "$out/00-dry.wav" "$out/02-shimmer-garden.wav"
"${render[@]}" --tail 10 --set decay=12 --set tone=0.38 --set harmony=0.45 --set velune=0.75 \
          --set space=0.65 --set evolution=0.55 --set depth=0.5 --set rate=0.15 --set low=1 --set high=-2 \
          "$out/00-dry.wav" "$out/03-dark-swell.wav"
"${render[@]}" --impulse --tail 4 --set dry=0 --set wet=1 "$out/04-impulse-response.wav"

echo
echo "Demo rendered through $HOME/.vst3/Velunara.vst3 into $out:"
ls -1 "$out"
