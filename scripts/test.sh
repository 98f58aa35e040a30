#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite three ways:
#  1. the Release build;
#  2. the whole suite again (but the two hosts built by others, see below) in a build with
#     AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer on: a leak of our own
#     fails the test that made it);
#  3. the tests where threads meet (the concurrency cases, the processor and the editor)
#     in a build with ThreadSanitizer.
# Ardour 7 is installed for its test here, not by the build command.
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$VELUNARA_ROOT/scripts/setup.sh" ardour lintian

echo "== Release build"
velunara_build "$VELUNARA_ROOT/build" -DCMAKE_BUILD_TYPE=Release
(cd "$VELUNARA_ROOT/build" && ctest --output-on-failure -j "$VELUNARA_JOBS")

# The hosts built by others (jalv, Ardour) load no instrumented module without the sanitizer
# runtime preloaded into them, and then fail on their own: jalv 1.6.8 hands the plug-in atom
# events at 4-byte-aligned addresses (UBSan stops in the framework's LV2 reader), and Ardour's
# process hangs at exit in a library's exit handler. They run in the Release build above, as
# does the install test, which checks the install script on the Release build's bundles.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build: the whole suite but the foreign hosts"
velunara_build "$VELUNARA_ROOT/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNARA_SANITIZE=address \
    -DVELUNARA_BENCHMARKS=OFF
(
  export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
  export LSAN_OPTIONS="suppressions=$VELUNARA_ROOT/tests/support/lsan-libsndfile.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  cd "$VELUNARA_ROOT/build-asan" && ctest --output-on-failure -j "$VELUNARA_JOBS" -LE "lv2|ardour|install|package"
)

echo "== ThreadSanitizer build: where threads meet"
velunara_configure "$VELUNARA_ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNARA_SANITIZE=thread \
    -DVELUNARA_BENCHMARKS=OFF
cmake --build "$VELUNARA_ROOT/build-tsan" -j "$VELUNARA_JOBS" --target concurrency_tests processor_tests editor_tests
# ThreadSanitizer cannot map its shadow memory under some kernels' address randomisation;
# without randomisation it always can, so the tests run without it where that is allowed.
no_randomisation=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_randomisation=(setarch "$(uname -m)" -R); fi
(
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  cd "$VELUNARA_ROOT/build-tsan" &&
    "${no_randomisation[@]}" ctest --output-on-failure -j "$VELUNARA_JOBS" -L "concurrency|processor|editor"
)
