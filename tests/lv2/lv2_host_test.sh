#!/usr/bin/env bash
# The LV2 bundle as LV2 hosts see it: lv2info reads its identity and parameters, and jalv
# (a JACK host) runs it against a JACK server on the dummy driver while a probe plays a
# tone through it and listens for the sound and its tail.
set -euo pipefail
bundle="${1:?usage: lv2_host_test.sh BUNDLE PROBE}"
probe="${2:?usage: lv2_host_test.sh BUNDLE PROBE}"
uri="https://tessory.audio/plugins/velunara"

work="$(mktemp -d)"
pids=()
jackd_pid=""
cleanup() {
  exec 3>&- || true
  # jalv first, then the server, so the server sees its client leave.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "lv2 host test: $*" >&2; exit 1; }

# Only our bundle on the LV2 path, so nothing else is scanned, and LV2's core vocabulary,
# which names the plug-in classes.
cp -r "$bundle" "$work/"
ln -s /usr/lib/lv2/core.lv2 "$work/core.lv2"
export LV2_PATH="$work"

info="$(lv2info "$uri")"
grep -q "^$uri" <<<"$info" || fail "lv2info does not know $uri"
grep -Eq "Name: +Velunara$" <<<"$info" || fail "name is not Velunara"
grep -Eq "Author: +Tessory$" <<<"$info" || fail "author is not Tessory"
[ "$(grep -c 'AudioPort' <<<"$info")" -eq 4 ] || fail "expected two audio inputs and two outputs"
grep -Eq "Class: +Reverb Plugin$" <<<"$info" || fail "class is not Reverb: $(grep 'Class:' <<<"$info" | head -1)"
grep -Eq "Author Homepage: +https://tessory.audio$" <<<"$info" || fail "no maker homepage"
if grep -Eq "(Homepage|Email): +file:" <<<"$info"; then fail "a file URI as homepage or e-mail"; fi
grep -q "doap:license <https://spdx.org/licenses/GPL-3.0-or-later>" "$work/Velunara.lv2/dsp.ttl" || fail "no licence"

# The parameters are control input ports, after the host's own enable and free-wheel ports.
symbols="dry wet decay tone shimmer velune harmony evolution depth rate freeze clarity space low high"
controls="$(awk '/^\tPort [0-9]+:/ { if (control && symbol != "") print symbol; control = 0; symbol = "" }
                  /ControlPort/ { control = 1 }  /Symbol:/ { symbol = $2 }
                  END { if (control && symbol != "") print symbol }' <<<"$info" | paste -sd ' ')"
[ "$controls" = "latency freeWheeling enabled $symbols" ] || fail "control ports are '$controls'"
if grep -q "lv2:Parameter\|patch:writable" "$work/Velunara.lv2/dsp.ttl"; then fail "parameters are declared as properties too"; fi
echo "lv2info: $uri, Velunara by Tessory, class Reverb Plugin, 15 control ports, GPL-3.0-or-later"

# One fixed server name: JACK keeps a small table of server names, and a name used again
# takes back its own entry, so runs that were killed leave nothing behind to fill it.
export JACK_DEFAULT_SERVER="velunara-lv2-test"
export JACK_NO_AUDIO_RESERVATION=1
# A run that was killed (a timeout) may have left its server and host running: end them.
pkill -f "jalv -x -n velunara-lv2" 2>/dev/null || true
pkill -f "jackd --no-realtime -n $JACK_DEFAULT_SERVER" 2>/dev/null || true
for _ in $(seq 30); do pgrep -f "jackd --no-realtime -n $JACK_DEFAULT_SERVER" >/dev/null || break; sleep 0.1; done
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
pids=("$jackd_pid")
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { cat "$work/jackd.log"; fail "the JACK server did not start"; }

# jalv reads commands from its standard input; a FIFO held open by this shell keeps it waiting.
mkfifo "$work/commands"
# Line-buffered, so what the console prints can be read while it runs.
stdbuf -oL jalv -x -n velunara-lv2 "$uri" <"$work/commands" >"$work/jalv.log" 2>&1 &
pids=($! "$jackd_pid")
exec 3>"$work/commands"
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "velunara-lv2:audio_out_2" && break; sleep 0.1; done
jack_lsp 2>/dev/null | grep -q "velunara-lv2:audio_out_2" || { cat "$work/jalv.log"; fail "jalv did not load the plug-in"; }

"$probe" velunara-lv2 2.5 || { cat "$work/jalv.log"; fail "no sound through the plug-in"; }

# jalv's console lists the fifteen controls with their defaults and sets them by symbol; the
# plug-in follows: with dry and wet at 0 nothing comes back, with wet at 1 the sound returns.
echo "controls" >&3
listed=""
for _ in $(seq 50); do
  listed="$(grep -oE '\b[a-z]+ = [-0-9.]+' "$work/jalv.log" | head -n 15 || true)"
  [ "$(wc -l <<<"$listed")" -ge 15 ] && break
  sleep 0.1
done
[ "$(cut -d' ' -f1 <<<"$listed" | paste -sd ' ')" = "$symbols" ] || { cat "$work/jalv.log"; fail "jalv lists '$listed'"; }
grep -qx "decay = 3.000000" <<<"$listed" && grep -qx "rate = 0.280000" <<<"$listed" || fail "jalv shows other defaults: $listed"
# The shortest decay meanwhile, so that the tank has forgotten that tone (and rests) before
# the next probe, which wants silence before its own tone.
printf 'dry = 0\nwet = 0\ndecay = 0.3\n' >&3
sleep 0.5
set +e
silent="$("$probe" velunara-lv2 2.0)"
set -e
grep -q "RMS 0.00000 during the tone, 0.00000 in the tail" <<<"$silent" || fail "sound with dry and wet set to 0 in jalv: $silent"
sleep 1.5
printf 'wet = 1\ndecay = 3\n' >&3
sleep 0.3
"$probe" velunara-lv2 2.5 || fail "no sound after wet was set to 1 in jalv"
echo "jalv: lists the 15 controls with their defaults; dry = 0, wet = 0 silences the plug-in, wet = 1 brings it back"
