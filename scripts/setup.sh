#!/usr/bin/env bash
# Installs everything the build, the tools and the tests need from Debian's packages, and
# any further packages named as arguments (setup.sh [PACKAGE...]).
# Idempotent: packages already present are skipped, and the package lists are fetched
# only when something is missing. Run as root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  juce-modules-source lv2-dev
  libsndfile1-dev libcli11-dev libgtest-dev libbenchmark-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libasound2-dev
  fonts-dejavu-core xvfb xauth openbox
  clang libclang-rt-14-dev
  lilv-utils liblilv-dev jalv jackd2 libjack-jackd2-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
