#!/usr/bin/env bash
# Installs everything the build, the tools and the tests need from Debian's packages, and
# any further packages named as arguments (setup.sh [PACKAGE...]).
# Idempotent: packages already present are skipped, and the package lists are fetched
# only when something is missing. On Debian 12 or 13, as root or as a user who may use sudo
# (missing packages are then installed through sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  juce-modules-source lv2-dev
  libsndfile1-dev libcli11-dev libgtest-dev libbenchmark-dev
  libfreetype-dev libfontconfig1-dev libjpeg62-turbo-dev libx11-dev libx11-xcb-dev libxcb1-dev libxcb-shm0-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libasound2-dev
  fonts-dejavu-core xvfb xauth openbox x11-utils
  lilv-utils liblilv-dev jalv jackd2 libjack-jackd2-dev patch
  sox help2man patchelf util-linux
  "$@"
)

# Installs the packages named that are not installed yet (fetching the lists only then).
install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ "${#missing[@]}" -gt 0 ] || return 0

  local as_root=(env DEBIAN_FRONTEND=noninteractive)
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: missing packages (${missing[*]}), and no sudo to install them: run this script as root" >&2
      exit 1
    fi
    echo "setup: installing ${missing[*]} through sudo (it may ask for your password)"
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
  else
    echo "setup: installing ${missing[*]}"
  fi
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"
# JACK's command-line clients (jack_lsp, ...) came with jackd2 until Debian 13 split them out.
command -v jack_lsp >/dev/null || install_missing jack-example-tools
