# Shared settings of the build scripts (sourced, not run). The builds themselves (options,
# folders, the compiler cache, the tests each one runs) are CMakePresets.json's.
VELUNARA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VELUNARA_JOBS="${VELUNARA_JOBS:-$(nproc)}"

# Configures one of CMakePresets.json's builds and builds it, or the build preset named
# second (release-parts: what a release and the demo need): velunara_build PRESET [BUILD_PRESET]
velunara_build() {
  (cd "$VELUNARA_ROOT" && cmake --preset "$1" && cmake --build --preset "${2:-$1}" -j "$VELUNARA_JOBS")
}

# Runs one preset's tests: velunara_test PRESET [ctest options...]. A selection that finds no
# test fails: a renamed or unbuilt test must not pass by its absence.
velunara_test() {
  local preset="$1"; shift
  (cd "$VELUNARA_ROOT" && ctest --preset "$preset" --no-tests=error -j "$VELUNARA_JOBS" "$@")
}

# Started through sudo by a user other than root: sets velunara_sudo_user, velunara_sudo_home
# and velunara_as_user (a command prefix that runs as them, with their home); all empty otherwise.
velunara_find_sudo_user() {
  velunara_sudo_user="" velunara_sudo_home="" velunara_as_user=()
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    velunara_sudo_user="$SUDO_USER"
    velunara_sudo_home="$(getent passwd "$SUDO_USER" | cut -d: -f6)"
    [ -n "$velunara_sudo_home" ] && [ -d "$velunara_sudo_home" ] ||
      { echo "$(basename "$0"): no home folder for $SUDO_USER" >&2; return 1; }
    velunara_as_user=(runuser -u "$SUDO_USER" -- env HOME="$velunara_sudo_home" USER="$SUDO_USER" LOGNAME="$SUDO_USER")
  fi
}
