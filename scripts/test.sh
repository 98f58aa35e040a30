#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite three ways, each a
# preset of CMakePresets.json (which says what each build is and which tests it runs):
#  1. release: the Release build, every test;
#  2. asan: AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer on: a leak of our
#     own fails the test that made it), every test but the hosts built by others, the
#     install and the packages (see below);
#  3. tsan: ThreadSanitizer over the tests where threads meet (the concurrency cases, the
#     processor and the editor);
#  4. Debian 13 (JUCE 8.0.6): the plug-ins and the tests that load them as hosts do (the format
#     suite, the LV2 under lilv and jalv, Ardour 8's and Qtractor 1.5.4's sessions), in a Debian 13 root
#     (scripts/test-debian13.sh, which runs the rest of the suite there too when asked).
# Ardour is installed for its test here (and Qtractor in the Debian 13 root), not by the build command.
#
# The hosts built by others (jalv, Ardour) load no instrumented module without the sanitizer
# runtime preloaded into them, and then fail on their own: jalv 1.6.8 hands the plug-in atom
# events at 4-byte-aligned addresses (UBSan stops in the framework's LV2 reader), and Ardour's
# process hangs at exit in a library's exit handler. They run in the Release build, as do the
# install and package tests, which check the Release build's bundles.
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$VELUNARA_ROOT/scripts/setup.sh" ardour lintian debootstrap

# On Debian 12 the Debian 13 root is made and set up beside the builds here, which it hardly
# slows (debootstrap and apt mostly wait on the network); a run that stops early still lets it
# finish, so no mount is left in it. On Debian 13 the suite below is already its test.
on_debian13=0
[ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != trixie ] || on_debian13=1
if [ "$on_debian13" = 0 ]; then
  debian13_log="$(mktemp)"
  bash "$VELUNARA_ROOT/scripts/test-debian13.sh" --prepare >"$debian13_log" 2>&1 &
  debian13_prepare=$!
  trap 'wait "$debian13_prepare" 2>/dev/null || true; rm -f "$debian13_log"' EXIT
fi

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
  (cd "$VELUNARA_ROOT" && setarch "$(uname -m)" -R ctest --preset tsan --no-tests=error -j "$VELUNARA_JOBS")
else
  velunara_test tsan
fi

echo "== Debian 13 (JUCE 8.0.6): the plug-ins and the host tests, in a Debian 13 root"
if [ "$on_debian13" = 1 ]; then
  echo "This machine runs Debian 13: the suite above ran on it."
  exit 0
fi
# test-debian13.sh exits 77 where it cannot run (not root, no mounting), having said why.
status=0
wait "$debian13_prepare" || status=$?
if [ "$status" -eq 0 ]; then
  bash "$VELUNARA_ROOT/scripts/test-debian13.sh" --hosts || status=$?
elif [ "$status" -ne 77 ]; then
  cat "$debian13_log" >&2
  echo "test: the Debian 13 root could not be made (above)" >&2
  exit 1
else
  tail -n 1 "$debian13_log" >&2
fi
if [ "$status" -eq 77 ]; then
  echo "== Debian 13 stage skipped: this machine cannot run it (above)"
  exit 0
fi
exit "$status"
