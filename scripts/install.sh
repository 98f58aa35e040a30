#!/usr/bin/env bash
# Installs a build for the person who runs it, as the release tarball's install.sh does
# (that script, run on a release folder laid out from the build): the plug-ins where DAWs
# look (~/.vst3 with the VST3 presets, ~/.lv2), the app and the renderer in ~/.local/bin,
# the menu entry, icons and manual pages under ~/.local/share. Started through sudo, it
# installs for the user who ran sudo (SUDO_USER), as them.
#   install.sh [BUILD_DIR]      install (or replace an earlier install in place)
#   install.sh --uninstall      remove exactly what the last install put there
set -euo pipefail
source "$(dirname "$0")/env.sh"

velunara_find_sudo_user
if [ -z "$velunara_sudo_user" ] && [ "$(id -u)" -eq 0 ]; then
  # Root installing for root (a fresh machine or a container where root is the only user).
  export VELUNARA_INSTALL_AS_ROOT=1
fi
as_user=("${velunara_as_user[@]}")

if [ "${1:-}" = "--uninstall" ]; then
  "${as_user[@]}" bash "$VELUNARA_ROOT/packaging/install.sh" --uninstall
  exit 0
fi

build="${1:-$VELUNARA_ROOT/build}"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
bash "$VELUNARA_ROOT/scripts/stage.sh" "$build" "$stage/velunara"
# Readable by the user it installs for, who runs the installer.
chmod 755 "$stage"
chmod -R a+rX "$stage/velunara"
"${as_user[@]}" bash "$stage/velunara/install.sh"
