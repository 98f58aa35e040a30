#!/usr/bin/env bash
# The standalone app on JACK: with a JACK server on the dummy driver, the app (on a virtual
# X display) opens JACK as its audio device, its ports appear, and a tone sent through it
# comes back with a reverb tail.   standalone_jack_test.sh APP PROBE
set -euo pipefail
app="${1:?usage: standalone_jack_test.sh APP PROBE}"
probe="${2:?usage: standalone_jack_test.sh APP PROBE}"

work="$(mktemp -d)"
pids=()
cleanup() {
  # The app first, then the server and the display.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "standalone JACK test: $*" >&2; for f in "$work"/*.log; do echo "== $f"; cat "$f"; done >&2; exit 1; }

# One fixed server name: JACK keeps a small table of server names, and a name used again
# takes back its own entry, so runs that were killed leave nothing behind to fill it.
export JACK_DEFAULT_SERVER="velunara-standalone-test"
export JACK_NO_AUDIO_RESERVATION=1
# A run that was killed (a timeout) may have left its server running: end it.
pkill -f "jackd --no-realtime -n $JACK_DEFAULT_SERVER" 2>/dev/null || true
for _ in $(seq 30); do pgrep -f "jackd --no-realtime -n $JACK_DEFAULT_SERVER" >/dev/null || break; sleep 0.1; done
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids=($!)
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || fail "the JACK server did not start"

Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids=($! "${pids[@]}")
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "no virtual display"
export DISPLAY=":$(head -1 "$work/display")"

# A user's settings as the app's Audio/MIDI settings write them: device type JACK, the
# server's "system" ports for output and input, input not muted.
export HOME="$work/home"
mkdir -p "$HOME/.config"
cat >"$HOME/.config/Velunara.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
XML

"$app" >"$work/app.log" 2>&1 &
pids=($! "${pids[@]}")
for _ in $(seq 300); do jack_lsp 2>/dev/null | grep -q "^Velunara:out_2$" && break; sleep 0.1; done
ports="$(jack_lsp 2>/dev/null | grep '^Velunara:' | paste -sd ' ' || true)"
[ -n "$ports" ] || fail "the app opened no JACK client"
echo "jack_lsp: $ports"
jack_lsp 2>/dev/null | grep -q "^Velunara:in_2$" || fail "the app has no two inputs on JACK"

"$probe" Velunara 2.5 in_ out_ || fail "no reverberated sound back through the app"
