# Shared settings of the build scripts (sourced, not run).
VELUNARA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$VELUNARA_ROOT"
export CCACHE_SLOPPINESS=time_macros
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velunara-ccache}"
VELUNARA_JOBS="${VELUNARA_JOBS:-$(nproc)}"

# Configures one build folder (once, or again with the options given): velunara_configure DIR [cmake options...]
velunara_configure() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$VELUNARA_ROOT" -B "$dir" -G Ninja "$@"
  else
    cmake "$dir" "$@" >/dev/null
  fi
}

# Configures and builds every target of one build folder: velunara_build DIR [cmake options...]
velunara_build() {
  velunara_configure "$@"
  cmake --build "$1" -j "$VELUNARA_JOBS"
}
