#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$VELUNARA_ROOT/scripts/setup.sh"
velunara_build "$VELUNARA_ROOT/build" -DCMAKE_BUILD_TYPE=Release
cd "$VELUNARA_ROOT/build"
ctest --output-on-failure -j "$VELUNARA_JOBS"
