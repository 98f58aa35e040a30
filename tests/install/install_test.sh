#!/usr/bin/env bash
# The install step for a person who is not root: scripts/install.sh run by a throwaway user
# created for the test puts the bundles into that user's ~/.vst3 and ~/.lv2, owned by them;
# run as root through sudo (SUDO_USER set) it installs for that user, not into root's home.
# Needs root to create the user; skipped (77) otherwise.
set -euo pipefail
root="${1:?usage: install_test.sh SOURCE_DIR BUILD_DIR}"
build="${2:?usage: install_test.sh SOURCE_DIR BUILD_DIR}"

if [ "$(id -u)" -ne 0 ]; then
  echo "install test: needs root to create a throwaway user; skipped"
  exit 77
fi

user="velunara-install-$$"
scratch="$(mktemp -d)"
cleanup() { userdel -r "$user" >/dev/null 2>&1 || true; rm -rf "$scratch"; }
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

useradd --create-home --shell /bin/bash "$user"
home="$(getent passwd "$user" | cut -d: -f6)"

# Every part is there and the user's (the folders too), and the installed modules are the
# built ones (stripped, so compared by their build IDs).
build_id() { readelf -n "$1" | sed -n 's/.*Build ID: //p'; }
expect_installed() {   # expect_installed HOW
  for path in .vst3/Velunara.vst3/Contents/x86_64-linux/Velunara.so .lv2/Velunara.lv2/manifest.ttl \
              ".vst3/presets/Tessory/Velunara/Misty Piano.vstpreset" .local/bin/velunara .local/bin/velunara-render \
              .local/share/applications/velunara.desktop .local/share/icons/hicolor/48x48/apps/velunara.png; do
    [ -e "$home/$path" ] || fail "$1: ~/$path missing"
  done
  [ "$(build_id "$build/source/Velunara_artefacts/Release/VST3/Velunara.vst3/Contents/x86_64-linux/Velunara.so")" = \
    "$(build_id "$home/.vst3/Velunara.vst3/Contents/x86_64-linux/Velunara.so")" ] || fail "$1: the installed VST3 module is not the built one"
  others="$(find "$home/.vst3" "$home/.lv2" "$home/.local" ! -user "$user" | head -3)"
  [ -z "$others" ] || fail "$1: not owned by $user: $others"
  echo "install test: $1: plug-ins, presets, app and renderer in $home, owned by $user"
}
snapshot() { (cd "$home" && find . -printf '%p %y %u\n' | sort); }
empty_home="$(snapshot)"

# As the user.
runuser -u "$user" -- env HOME="$home" bash "$root/scripts/install.sh" "$build"
expect_installed "run by $user"

# Again over the first install (an update), then removed, then started through sudo by that
# user: root runs it with SUDO_USER set and its own home elsewhere, which must stay untouched.
runuser -u "$user" -- env HOME="$home" bash "$root/scripts/install.sh" "$build"
expect_installed "run again by $user"
runuser -u "$user" -- env HOME="$home" bash "$root/scripts/install.sh" --uninstall
[ "$(snapshot)" = "$empty_home" ] || fail "--uninstall left: $(diff <(echo "$empty_home") <(snapshot) | head)"
echo "install test: --uninstall leaves $user's home as it was"
HOME="$scratch" SUDO_USER="$user" bash "$root/scripts/install.sh" "$build"
expect_installed "run through sudo by $user"
[ -z "$(ls -A "$scratch")" ] || fail "run through sudo, it wrote into root's home: $(ls -A "$scratch")"
