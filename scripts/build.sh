#!/usr/bin/env bash
# Sets up the machine, builds Velunara and renders the demo: the main job.
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$VELUNARA_ROOT/scripts/setup.sh"
velunara_build "$VELUNARA_ROOT/build" -DCMAKE_BUILD_TYPE=Release
bash "$VELUNARA_ROOT/scripts/demo.sh" "$VELUNARA_ROOT/build"
