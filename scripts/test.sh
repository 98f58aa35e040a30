#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite three ways, each a
# preset of CMakePresets.json (which says what each build is and which tests it runs):
#  1. release: the Release build, every test;
#  2. asan: AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer on: a leak of our
#     own fails the test that made it), every test but the hosts built by others, the
#     install and the packages (see below);
#  3. tsan: ThreadSanitizer over the tests where threads meet (the concurrency cases, the
#     processor and the editor).
# Ardour is installed for its test here, not by the build command.
#
# The hosts built by others (jalv, Ardour) load no instrumented module without the sanitizer
# runtime preloaded into them, and then fail on their own: jalv 1.6.8 hands the plug-in atom
# events at 4-byte-aligned addresses (UBSan stops in the framework's LV2 reader), and Ardour's
# process hangs at exit in a library's exit handler. They run in the Release build, as do the
# install and package tests, which check the Release build's bundles.
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$VELUNARA_ROOT/scripts/setup.sh" ardour lintian

echo "== Release build"
velunara_build release
velunara_test release

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build: the whole suite but the foreign hosts"
velunara_build asan
velunara_test asan

echo "== ThreadSanitizer build: where threads meet"
velunara_build tsan
# ThreadSanitizer cannot map its shadow memory under some kernels' address randomisation;
# without randomisation it always can, so the tests run without it where that is allowed.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  (cd "$VELUNARA_ROOT" && setarch "$(uname -m)" -R ctest --preset tsan -j "$VELUNARA_JOBS")
else
  velunara_test tsan
fi
