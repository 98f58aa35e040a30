#!/usr/bin/env bash
# A plug-in whose host has no display (DISPLAY unset: a headless session, a render server)
# opens none. Otherwise the framework falls back to ":0.0" and connects to whatever answers
# there; when that server goes away, Xlib ends the whole host ("X connection to :0.0 broken").
# Here a virtual screen answers on :0 while jalv, a host without a window, runs the LV2 with
# DISPLAY unset; then the screen goes away, and the host must live on and keep answering.
# :0, the X sockets' folder and JACK's /dev/shm are the test's own, in a private mount and
# network namespace (the network namespace holds the abstract X socket), which takes root.
#   no_display_test.sh LV2_BUNDLE
set -euo pipefail
bundle="$(realpath "${1:?usage: no_display_test.sh LV2_BUNDLE}")"
uri="https://tessory.audio/plugins/velunara"
fail() { echo "no display test: $*" >&2; exit 1; }

if [ "${VELUNARA_NO_DISPLAY_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "no display test: needs root for a private :0 (skipped)"; exit 77; }
  why="$(unshare --mount --net --fork true 2>&1)" ||
    { echo "no display test: this machine allows no private mount and network namespace: $why (skipped)"; exit 77; }
  exec env VELUNARA_NO_DISPLAY_INSIDE=1 unshare --mount --net --fork -- "$0" "$@"
fi

mount --make-rprivate /
mount -t tmpfs -o size=16m velunara-tmp /tmp
mount -t tmpfs -o size=256m velunara-shm /dev/shm
mkdir -m 1777 /tmp/.X11-unix
work="$(mktemp -d)"
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

mkdir "$work/lv2"
cp -r "$bundle" "$work/lv2/"
ln -s /usr/lib/lv2/core.lv2 "$work/lv2/core.lv2"
export LV2_PATH="$work/lv2"

Xvfb :0 -nolisten tcp -screen 0 640x480x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
pids=("$xvfb_pid")
for _ in $(seq 50); do [ -S /tmp/.X11-unix/X0 ] && break; sleep 0.1; done
[ -S /tmp/.X11-unix/X0 ] || { cat "$work/xvfb.log"; fail "the virtual screen on :0 did not start"; }

export JACK_DEFAULT_SERVER="velunara-no-display" JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids=($! "${pids[@]}")
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { cat "$work/jackd.log"; fail "the JACK server did not start"; }

mkfifo "$work/commands"
env -u DISPLAY stdbuf -oL jalv -x -n velunara-headless "$uri" <"$work/commands" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids=("$jalv_pid" "${pids[@]}")
exec 3>"$work/commands"
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "velunara-headless:audio_out_2" && break; sleep 0.1; done
jack_lsp 2>/dev/null | grep -q "velunara-headless:audio_out_2" || { cat "$work/jalv.log"; fail "jalv did not load the plug-in"; }
# The plug-in's message thread, which would open the display, starts with the instance.
sleep 1

kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
sleep 1
kill -0 "$jalv_pid" 2>/dev/null || { cat "$work/jalv.log"; fail "the host ended when the screen on :0 went away"; }

echo "controls" >&3
for _ in $(seq 50); do grep -q "decay = " "$work/jalv.log" && break; sleep 0.1; done
grep -q "decay = " "$work/jalv.log" || { cat "$work/jalv.log"; fail "the host no longer answers"; }
echo "no display test: jalv with DISPLAY unset outlived the screen on :0 and still answers"
