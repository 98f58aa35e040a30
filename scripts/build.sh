#!/usr/bin/env bash
# The main job: sets up the machine, builds Velunara, installs the plug-ins for this user
# and renders a demo through the installed VST3 module.
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$VELUNARA_ROOT/scripts/setup.sh"
velunara_build "$VELUNARA_ROOT/build" -DCMAKE_BUILD_TYPE=Release

artefacts="$VELUNARA_ROOT/build/source/Velunara_artefacts/Release"
install_bundle() {   # install_bundle SOURCE_BUNDLE DEST_FOLDER
  local name; name="$(basename "$1")"
  mkdir -p "$2"
  rm -rf "$2/$name.new"
  cp -r "$1" "$2/$name.new"
  rm -rf "$2/$name"
  mv "$2/$name.new" "$2/$name"
}
install_bundle "$artefacts/VST3/Velunara.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Velunara.lv2" "$HOME/.lv2"

bash "$VELUNARA_ROOT/scripts/demo.sh" "$VELUNARA_ROOT/build"

cat <<MSG

Installed:
  VST3       $HOME/.vst3/Velunara.vst3
  LV2        $HOME/.lv2/Velunara.lv2   (URI https://tessory.audio/plugins/velunara)
  Standalone $artefacts/Standalone/Velunara

To use it in a DAW, rescan plug-ins (Bitwig, Reaper, Ardour and Carla look in ~/.vst3 and
~/.lv2 by default), then insert "Velunara" by Tessory on a track or bus as an effect.
MSG
