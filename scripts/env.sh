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

# Configures a Release build folder and builds what a release and the demo need (the
# plug-ins with their presets, the app with its icon, the renderer, the demo's source), not
# the tests: velunara_build_release_parts DIR
velunara_build_release_parts() {
  velunara_configure "$1" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$1" -j "$VELUNARA_JOBS" --target Velunara_VST3 Velunara_LV2 Velunara_Standalone \
        velunara_vst3_presets velunara_icons velunara-render velunara-demo-source
}

# Configures and builds every target of one build folder: velunara_build DIR [cmake options...]
velunara_build() {
  velunara_configure "$@"
  cmake --build "$1" -j "$VELUNARA_JOBS"
}
