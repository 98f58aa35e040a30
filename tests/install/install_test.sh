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

# Every file of both bundles is there and the user's; the folders too.
expect_installed() {   # expect_installed HOW
  for bundle in "$home/.vst3/Velunara.vst3" "$home/.lv2/Velunara.lv2"; do
    [ -d "$bundle" ] || fail "$1: $bundle missing"
    cmp -s "$(find "$build" -path "*Release/VST3/Velunara.vst3/Contents/x86_64-linux/Velunara.so" | head -1)" \
           "$home/.vst3/Velunara.vst3/Contents/x86_64-linux/Velunara.so" || fail "$1: the installed VST3 module differs from the built one"
    [ -f "$home/.lv2/Velunara.lv2/manifest.ttl" ] || fail "$1: the LV2 bundle has no manifest"
    others="$(find "$bundle" "$(dirname "$bundle")" ! -user "$user" | head -3)"
    [ -z "$others" ] || fail "$1: not owned by $user: $others"
  done
  echo "install test: $1: both bundles in $home, owned by $user"
}

# As the user.
runuser -u "$user" -- env HOME="$home" bash "$root/scripts/install.sh" "$build"
expect_installed "run by $user"

# Again over the first install (an update), then started through sudo by that user: root
# runs it with SUDO_USER set and its own home elsewhere, which must stay untouched.
runuser -u "$user" -- env HOME="$home" bash "$root/scripts/install.sh" "$build"
expect_installed "run again by $user"
rm -rf "$home/.vst3" "$home/.lv2"
HOME="$scratch" SUDO_USER="$user" bash "$root/scripts/install.sh" "$build"
expect_installed "run through sudo by $user"
[ -z "$(ls -A "$scratch")" ] || fail "run through sudo, it wrote into root's home: $(ls -A "$scratch")"
