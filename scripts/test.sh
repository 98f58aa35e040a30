#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite: the normal build,
# then the processor, state fuzzer, editor and display tests again in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$VELUNARA_ROOT/scripts/setup.sh"

velunara_build "$VELUNARA_ROOT/build" -DCMAKE_BUILD_TYPE=Release
(cd "$VELUNARA_ROOT/build" && ctest --output-on-failure -j "$VELUNARA_JOBS")

echo "== sanitizer build: AddressSanitizer + UndefinedBehaviorSanitizer"
velunara_build "$VELUNARA_ROOT/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNARA_SANITIZE=ON \
    -DVELUNARA_BENCHMARKS=OFF
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$VELUNARA_ROOT/build-asan" && ctest --output-on-failure -j "$VELUNARA_JOBS" -L "fuzz|processor|editor|display")
