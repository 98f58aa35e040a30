#!/usr/bin/env bash
# Builds Velunara and runs its tests on Debian 13 (JUCE 8.0.6), in a Debian 13 root made with
# debootstrap from the Debian archive this machine's apt uses, and kept between runs in
# ~/.cache/velunara-debian13 (about 3 GB with Ardour):
#   test-debian13.sh                  the Release suite but the package tests
#   test-debian13.sh --prepare        only makes the root and installs what the build and the
#                                     hosts need (test.sh runs this beside its own builds)
#   test-debian13.sh --hosts          the plug-ins and the tests that load them as hosts do: the
#                                     format suite, the LV2 under lilv and jalv, a host with no
#                                     display, Ardour 8's and Qtractor 1.5.4's sessions
#   test-debian13.sh CTEST-ARGS...    those tests of the Release suite
# As root, where mounting is allowed: elsewhere it says why and exits 77 (nothing was tested).
# The root gets its own /dev/shm, so a JACK server in it never meets the host's; the build is
# in the root's /build (readable by the install test's throwaway user), with its own compiler
# cache. Debian 13's Ardour 8 and Qtractor 1.5.4 are installed in the root for their session
# tests.
set -euo pipefail
source "$(dirname "$0")/env.sh"
skip() { echo "test-debian13: $* (the Debian 13 tests did not run)" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "run as root: it mounts a Debian 13 root"

mode=tests
case "${1:-}" in
  --prepare) mode=prepare; shift ;;
  --hosts) mode=hosts; shift ;;
esac

root="${VELUNARA_DEBIAN13_ROOT:-$HOME/.cache/velunara-debian13}"
mirror="$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
          sed -n 's/^URIs: *//p; s/^deb \(http[^ ]*\).*/\1/p' | grep -v security | head -n 1 || true)"
mirror="${mirror:-http://deb.debian.org/debian}"

bash "$VELUNARA_ROOT/scripts/setup.sh" debootstrap

# A container may forbid mounting even to root: then no root can be used here.
probe="$(mktemp -d)"
if ! mount -t tmpfs -o size=1m velunara-probe "$probe" 2>"$probe.log"; then
  why="$(head -n 1 "$probe.log")"
  rmdir "$probe"; rm -f "$probe.log"
  skip "this machine allows no mount (${why:-no reason given})"
fi
umount "$probe"; rmdir "$probe"; rm -f "$probe.log"

mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mount_in() { mkdir -p "$root$2"; mount "${@:3}" "$1" "$root$2"; mounts+=("$root$2"); }

# A run that was killed may have left the source folder bound into the root: removing the
# root then would remove the source too.
if grep -qE " $root(/| )" /proc/mounts; then
  echo "test-debian13: something is still mounted under $root (a run that was killed): unmount it first" >&2
  exit 1
fi
if [ ! -f "$root/.velunara-ready" ]; then
  rm -rf "$root"
  # The framework's package pulls in most of what the build needs; setup.sh adds the rest.
  # debootstrap may leave packages unconfigured (it orders so many poorly): finished inside.
  debootstrap --variant=minbase --include=juce-modules-source,ca-certificates trixie "$root" "$mirror" ||
    echo "test-debian13: debootstrap left work to finish; finishing it in the root" >&2
fi
[ -x "$root/bin/bash" ] || { echo "test-debian13: debootstrap made no root in $root" >&2; exit 1; }
# The root is a mount of its own, private, so that a test in it can make a mount namespace of
# its own (one needs its "/" to be a mount point) whose mounts stay out of this machine's.
mount_in "$root" "" --bind
mount --make-private "$root"
mount_in proc /proc -t proc
mount_in /sys /sys --rbind
mount_in /dev /dev --rbind
mount_in tmpfs /dev/shm -t tmpfs -o size=512m
mount_in "$VELUNARA_ROOT" /src --bind
cp /etc/resolv.conf "$root/etc/resolv.conf"
if [ ! -f "$root/.velunara-ready" ]; then
  chroot "$root" /bin/sh -c 'export DEBIAN_FRONTEND=noninteractive
    dpkg --configure -a || true
    apt-get update && apt-get -f install -y &&
    dpkg-query -W -f="\${Status}" juce-modules-source | grep -q "install ok installed" && [ -z "$(dpkg --audit)" ]' ||
    { echo "test-debian13: the Debian 13 root in $root is not whole; remove it and run again" >&2; exit 1; }
  touch "$root/.velunara-ready"
fi

# In the root: env -i, so nothing of this machine's settings leaks in.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    JACK_DEFAULT_SERVER=velunara-debian13 VELUNARA_JOBS="$VELUNARA_JOBS" \
    /bin/bash -c 'set -euo pipefail; cd /src && source scripts/env.sh; '"$1" bash "${@:2}"
}

in_root 'bash scripts/setup.sh ardour qtractor xdotool gdb'
[ "$mode" != prepare ] || exit 0

# The host tests need the plug-ins, the presets and these programs, not the whole suite.
host_targets=(Velunara_VST3 Velunara_LV2 velunara_vst3_presets velunara-parameters
              velunara-jack-probe format_tests lv2_port_tests)
# They are the tests labelled debian13 (tests/CMakeLists.txt): chosen by label, not by name, so
# a renamed test stays in; a selection that finds no test fails.
host_tests=(-L '^debian13$')
ctest_args=("$@")
if [ "$mode" = hosts ]; then
  ctest_args=("${host_tests[@]}")
  targets=("${host_targets[@]}")
else
  [ "${#ctest_args[@]}" -gt 0 ] || ctest_args=(-LE "package")
  targets=(all)
fi
in_root 'cmake --preset release -B /build >/dev/null
  cmake --build /build -j "$VELUNARA_JOBS" --target "$@"' "${targets[@]}"
in_root 'cd /build && ctest --output-on-failure --no-tests=error -j "$VELUNARA_JOBS" "$@"' "${ctest_args[@]}"
