#!/usr/bin/env bash
# Installs the built plug-ins for the person who runs it, where their DAW looks:
# ~/.vst3/Velunara.vst3 and ~/.lv2/Velunara.lv2. Started through sudo, it installs for the
# user who ran sudo (SUDO_USER), owned by them.   install.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/env.sh"
build="${1:-$VELUNARA_ROOT/build}"
artefacts="$build/source/Velunara_artefacts/Release"

user="$(id -un)"
home="$HOME"
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  user="$SUDO_USER"
  home="$(getent passwd "$user" | cut -d: -f6)"
  [ -n "$home" ] && [ -d "$home" ] || { echo "install: no home folder for $user" >&2; exit 1; }
fi

for bundle in "$artefacts/VST3/Velunara.vst3" "$artefacts/LV2/Velunara.lv2"; do
  [ -d "$bundle" ] || { echo "install: $bundle is not built (run scripts/build.sh)" >&2; exit 1; }
done

# What is created for another user is given to them: the folder when it is new, and the bundle.
owner="$user:$(id -gn "$user")"
give() {   # give [-R] PATH
  if [ "$user" != "$(id -un)" ]; then chown "${@:1:$#-1}" "$owner" "${@: -1}"; fi
}

install_bundle() {   # install_bundle SOURCE_BUNDLE DEST_FOLDER
  local name; name="$(basename "$1")"
  if [ ! -d "$2" ]; then mkdir -p "$2"; give "$2"; fi
  rm -rf "${2:?}/${name:?}.new"
  cp -r "$1" "$2/$name.new"
  give -R "$2/$name.new"
  rm -rf "${2:?}/${name:?}"
  mv "$2/$name.new" "$2/$name"
}
install_bundle "$artefacts/VST3/Velunara.vst3" "$home/.vst3"
install_bundle "$artefacts/LV2/Velunara.lv2" "$home/.lv2"

echo "Installed for $user:"
echo "  VST3       $home/.vst3/Velunara.vst3"
echo "  LV2        $home/.lv2/Velunara.lv2   (URI https://tessory.audio/plugins/velunara)"
