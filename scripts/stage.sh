#!/usr/bin/env bash
# Lays out a release folder from a Release build: the tarball's contents, which its own
# install.sh installs for one user.   stage.sh BUILD_DIR DEST_DIR
#   DEST/Velunara.vst3, Velunara.lv2       the plug-ins (binaries stripped)
#   DEST/bin/velunara, bin/velunara-render  the standalone app and the renderer
#   DEST/presets/vst3/*.vstpreset           the factory presets for VST3 hosts
#   DEST/share/{applications,icons,man}     menu entry, icons, manual pages
#   DEST/install.sh, README, LICENSE, CHANGELOG.md
# Refuses a build that is not Release or lacks a part, naming what is missing.
set -euo pipefail
source "$(dirname "$0")/env.sh"
build="$(cd "${1:?usage: stage.sh BUILD_DIR DEST_DIR}" && pwd)"
dest="${2:?usage: stage.sh BUILD_DIR DEST_DIR}"
fail() { echo "stage: $*" >&2; exit 1; }

[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build folder"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1; }
type="$(cache CMAKE_BUILD_TYPE)"
[ "$type" = Release ] || fail "$build was configured as ${type:-no build type}, not Release: package a Release build (scripts/build.sh makes one)"
[ "$(cache VELUNARA_SANITIZE)" = OFF ] || fail "$build is built with sanitizers: package a plain Release build"
version="$(cache CMAKE_PROJECT_VERSION)"
[ -n "$version" ] || fail "$build/CMakeCache.txt names no project version"

artefacts="$build/source/Velunara_artefacts/Release"
parts=(
  "$artefacts/VST3/Velunara.vst3/Contents/x86_64-linux/Velunara.so"
  "$artefacts/LV2/Velunara.lv2/libVelunara.so"
  "$artefacts/LV2/Velunara.lv2/manifest.ttl"
  "$artefacts/LV2/Velunara.lv2/presets.ttl"
  "$artefacts/Standalone/Velunara"
  "$build/velunara-render"
  "$build/presets/vst3.stamp"
  "$build/icons/256x256/apps/velunara.png"
)
missing=()
for part in "${parts[@]}"; do [ -e "$part" ] || missing+=("${part#"$build"/}"); done
[ "${#missing[@]}" -eq 0 ] || fail "$build lacks ${missing[*]} (build it: scripts/build.sh)"
presets=("$build"/presets/vst3/*.vstpreset)
[ "${#presets[@]}" -eq 9 ] || fail "$build/presets/vst3 holds ${#presets[@]} presets, not 9"

root="$VELUNARA_ROOT/packaging"
rm -rf "$dest"
mkdir -p "$dest/bin" "$dest/presets/vst3" "$dest/share/applications" "$dest/share/man/man1"
cp -R "$artefacts/VST3/Velunara.vst3" "$artefacts/LV2/Velunara.lv2" "$dest/"
cp "$artefacts/Standalone/Velunara" "$dest/bin/velunara"
cp "$build/velunara-render" "$dest/bin/velunara-render"
# Symbols are for debugging the build; the release carries the code only.
strip --strip-unneeded --remove-section=.comment "$dest/Velunara.vst3/Contents/x86_64-linux/Velunara.so" \
      "$dest/Velunara.lv2/libVelunara.so"
strip --remove-section=.comment "$dest/bin/velunara" "$dest/bin/velunara-render"
cp "${presets[@]}" "$dest/presets/vst3/"
cp "$root/velunara.desktop" "$dest/share/applications/"
(cd "$build" && find icons -name velunara.png | while read -r icon; do
   mkdir -p "$dest/share/$(dirname "${icon/icons/icons/hicolor}")"
   cp "$icon" "$dest/share/${icon/icons/icons/hicolor}"
 done)
sed "s/@VERSION@/$version/" "$root/velunara.1" >"$dest/share/man/man1/velunara.1"
help2man --no-info --version-string "$version" --section 1 --source "Velunara $version" \
         --name "render audio through the Velunara shimmer reverb, offline" \
         --output "$dest/share/man/man1/velunara-render.1" "$dest/bin/velunara-render"
cp "$root/install.sh" "$dest/install.sh"
chmod 755 "$dest/install.sh" "$dest/bin/velunara" "$dest/bin/velunara-render"
sed "s/@VERSION@/$version/" "$root/README.release" >"$dest/README"
cp "$VELUNARA_ROOT/LICENSE" "$VELUNARA_ROOT/CHANGELOG.md" "$dest/"
