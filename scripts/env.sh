# Shared settings of the build scripts (sourced, not run).
VELUNARA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$VELUNARA_ROOT"
export CCACHE_SLOPPINESS=time_macros
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velunara-ccache}"
VELUNARA_JOBS="${VELUNARA_JOBS:-$(nproc)}"

# Configures (once) and builds one build folder: velunara_build DIR [cmake options...]
velunara_build() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$VELUNARA_ROOT" -B "$dir" -G Ninja "$@"
  fi
  cmake --build "$dir" -j "$VELUNARA_JOBS"
}
