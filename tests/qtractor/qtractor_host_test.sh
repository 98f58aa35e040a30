#!/usr/bin/env bash
# Velunara.vst3 in Debian's Qtractor (1.5.4 on Debian 13), as a producer meets it: a session
# with the plug-in on an audio track, saved with some values changed and opened again, and a
# preset of Qtractor's own, on a JACK server of the dummy driver, under an X server and window
# manager of the test's own.
#   qtractor_host_test.sh VST3_BUNDLE PARAMETERS_TOOL
# PARAMETERS_TOOL is the build's velunara-parameters, which prints the parameter table.
# Checked, each on its own line, and each reported even when one before it failed:
#  - at rest with the reopened session, Qtractor uses little of a core (a plug-in and a host
#    that keep calling each other take all of one);
#  - the reopened session gives back the values it was saved with, in the plug-in's state as
#    Qtractor saves it again;
#  - the plug-in's window opens from the track's plug-in list, and Qtractor still answers
#    (it saves the session when asked) once it is open;
#  - a preset saved in Qtractor's list and chosen there on a plug-in at its defaults gives
#    the preset's values.
# The windows are reached by clicks at places in Qtractor's windows at their default layout
# (the first track's plug-in list, the preset box of Qtractor's plug-in form).
# A machine without ALSA's sequencer (no /dev/snd) gets a stand-in for it
# (alsa_seq_standin.c, built here), without which Qtractor opens no session.
# Needs qtractor, xvfb, openbox, xdotool, x11-utils, jackd2, jack-example-tools, gdb, python3
# and a C compiler with libasound2-dev.
set -euo pipefail
usage="usage: qtractor_host_test.sh VST3_BUNDLE PARAMETERS_TOOL"
say() { echo "qtractor host test: $*"; }
fail() { echo "qtractor host test: fail: $*" >&2; exit 1; }

bundle="$(realpath "${1:?$usage}")"   # the build hands it over as .../Contents/x86_64-linux/../..
parameters_tool="${2:?$usage}"
here="$(cd "$(dirname "$0")" && pwd)"
module="$bundle/Contents/$(uname -m)-linux/Velunara.so"
[ -f "$module" ] || fail "no VST3 module at $module"

for tool in qtractor Xvfb openbox xdotool xwininfo jackd jack_lsp gdb python3 cc; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# The values the session is saved with: none of them the parameter's default, so a plug-in
# or host that drops them shows. Plain values, as the plug-in's controls show them.
saved_values=(decay=7.65 tone=0.25 shimmer=0.75 wet=0.6 low=-6)
# The bound on Qtractor's use of a core at rest (in %), and how long it is watched. At rest
# with this session it takes about 1 %; the plug-in and Qtractor calling each other without
# end take a whole core.
cpu_bound=25
cpu_seconds=20
preset_name="QtractorCheck"

work="$(mktemp -d)"
pids=()         # started here, in the order they were started
qtractor_pid=""
cleanup() {
  set +e
  [ -z "$qtractor_pid" ] || stop_qtractor
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
config="$HOME/.config/rncbc.org/Qtractor.conf"
mkdir -p "$(dirname "$config")" "$XDG_RUNTIME_DIR" "$work/sessions"
chmod 700 "$XDG_RUNTIME_DIR"
# Qtractor's messages go to its log rather than into its own window, and no autosave is left
# to recover. A double click on a plug-in opens Qtractor's generic form of it, or with
# OpenEditor (Qtractor's default) the plug-in's own window; opening a session opens neither.
cat >"$config" <<'EOF'
[Plugins]
OpenEditor=false

[Options]
Display\StdoutCapture=false

[AutoSave]
Enabled=false
EOF
# Qtractor writes its settings back as it quits, so this is set again before each start.
open_editor() { sed -i "s/^OpenEditor=.*/OpenEditor=$1/" "$config"; }

cc -shared -fPIC -O2 -o "$work/alsa_seq_standin.so" "$here/alsa_seq_standin.c" -lasound ||
  fail "the ALSA sequencer stand-in does not build (libasound2-dev?)"

# The parameter table: host index (its row), ID, the name a host lists, range and default.
table="$("$parameters_tool")" || fail "$parameters_tool failed"
params_xml=""
expected=()     # "INDEX ID PLAIN NORMALISED" for each saved value
for pair in "${saved_values[@]}"; do
  id="${pair%%=*}" value="${pair#*=}"
  row="$(awk -F'|' -v id="$id" '$1 == id { print NR - 1 "|" $0 }' <<<"$table")"
  [ -n "$row" ] || fail "$id is not in the parameter table"
  IFS='|' read -r index _ name _ minimum maximum default _ <<<"$row"
  normalised="$(awk -v v="$value" -v lo="$minimum" -v hi="$maximum" -v d="$default" \
    'BEGIN { if (v < lo || v > hi || v == d) exit 1; printf "%.6g", (v - lo) / (hi - lo) }')" ||
    fail "$id=$value is outside $minimum..$maximum or its default: choose another value"
  params_xml+="      <param index=\"$index\" name=\"$name\">$normalised</param>"$'\n'
  expected+=("$index $id $value $normalised")
done

# Whether a saved session holds the values: the plug-in's own state (plain values) and, with
# "list", Qtractor's parameter list too (normalised). Prints what differs, nothing when all match.
differences() {
  local shown line index id value normalised got
  shown="$(python3 "$here/session_values.py" show "$1")" || { echo "the session cannot be read"; return; }
  for line in "${expected[@]}"; do
    read -r index id value normalised <<<"$line"
    if [ "${2:-}" = list ]; then
      got="$(awk -v i="$index" '$1 == "param" && $2 == i { print $3 }' <<<"$shown")"
      awk -v a="${got:-none}" -v b="$normalised" 'BEGIN { exit !(a != "none" && a - b < 1e-4 && b - a < 1e-4) }' ||
        echo "Qtractor's list has ${got:-no entry} for $id (index $index), not $normalised;"
    fi
    got="$(awk -v i="$id" '$1 == "state" && $2 == i { print $3 }' <<<"$shown")"
    awk -v a="${got:-none}" -v b="$value" 'BEGIN { exit !(a != "none" && a - b < 1e-3 && b - a < 1e-3) }' ||
      echo "the plug-in's state has ${got:-no value} for $id, not $value;"
  done
}

# A session from the template: the plug-in on an audio track, with the given entries in
# Qtractor's parameter list, which Qtractor sets on the plug-in as it opens the session.
make_session() {
  sed -e "s|@SESSION_DIR@|$work/sessions|" -e "s|@VST3_MODULE@|$module|" "$here/velunara_session.qtr.in" |
    awk -v params="$2" '$0 == "@PARAMS@" { if (params != "") print params; next } { print }' >"$1"
}

# An X server, a window manager and a JACK server of the test's own. A server name per run:
# the JACK servers of a host share one table of names in /dev/shm.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
export JACK_DEFAULT_SERVER="velunara-qtractor-$$" JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || fail "the JACK server did not start: $(cat "$work/jackd.log")"

# One thread's stack (Qtractor's GUI thread by default: its thread ID is the process's), to
# show where a Qtractor that does not answer waits or what keeps a core busy.
thread_stack() {
  local tid="${1:-$qtractor_pid}" stack
  stack="$(gdb -batch -p "$qtractor_pid" -ex "thread apply all bt 30" 2>/dev/null |
    awk -v lwp="(LWP $tid)" '/^Thread / { shown = index($0, lwp) > 0; if (shown) print; next } shown && /^#/' || true)"
  echo "${stack:-(gdb could not read the stack of thread $tid)}"
}

# Ticks of user and system time of each of Qtractor's threads: "TID TICKS" a line.
thread_ticks() {
  local task
  for task in /proc/"$qtractor_pid"/task/*; do
    echo "${task##*/} $(sed 's/^.*) //' "$task/stat" | awk '{ print $12 + $13 }')"
  done
}

window_names() { xwininfo -root -tree | grep -o '"[^"]*"' | sort -u | paste -sd ' '; }

# Quits Qtractor as a user does (SIGTERM, which it takes as a close), so that it writes its
# settings back; one that has not quit within 10 s is killed.
stop_qtractor() {
  kill -TERM "$qtractor_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$qtractor_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$qtractor_pid" 2>/dev/null || true
  wait "$qtractor_pid" 2>/dev/null || true
  qtractor_pid=""
}

# Starts Qtractor on a session and waits for its main window to name that session: by then
# the session, and the plug-in in it, are loaded.
start_qtractor() {
  local session="$1" title log
  title="$(basename "$session" | sed 's/[.]/[.]/g')"
  log="$work/qtractor-$(basename "$session").log"
  LD_PRELOAD="$work/alsa_seq_standin.so" qtractor "$session" >"$log" 2>&1 &
  qtractor_pid=$!
  main_window=""
  for _ in $(seq 600); do
    kill -0 "$qtractor_pid" 2>/dev/null || fail "Qtractor ended while opening $(basename "$session"): $(tail -n 20 "$log")"
    main_window="$(xdotool search --name "/$title" 2>/dev/null | head -n 1 || true)"
    [ -n "$main_window" ] && break
    sleep 0.1
  done
  [ -n "$main_window" ] ||
    fail "Qtractor showed no window for $(basename "$session") within 60 s; windows: $(window_names); its GUI thread:"$'\n'"$(thread_stack)"
  sleep 3
  # Qtractor opens a session whose plug-in it cannot load without it, and is then at rest:
  # every check after this needs the module in Qtractor's process.
  grep -qF "$module" "/proc/$qtractor_pid/maps" ||
    fail "Qtractor opened $(basename "$session") without loading $module: $(tail -n 20 "$log")"
}

# Asks Qtractor to save its session (SIGUSR1, as session managers do) and waits for the file.
# Qtractor's GUI thread writes it, so a saved file also says that thread still answers.
save_session() {
  local session="$1"
  rm -f "$session"
  kill -USR1 "$qtractor_pid"
  for _ in $(seq 150); do
    [ -f "$session" ] && grep -q '</session>' "$session" && return 0
    sleep 0.1
  done
  return 1
}

# A double click on the plug-in in the first track's plug-in list. Qtractor titles both its
# form and the plug-in's window "Velunara - TRACK"; the plug-in's window holds the plug-in's
# own (a child window of the plug-in's X connection), the form none. Sets plugin_window, and
# plugin_view for the plug-in's own; waits 20 s at most.
double_click_plugin() {
  xdotool mousemove --window "$main_window" 182 179 click --repeat 2 --delay 80 1 || true
  plugin_window="" plugin_view=""
  for _ in $(seq 200); do
    plugin_window="$(xdotool search --name '^Velunara - ' 2>/dev/null | head -n 1 || true)"
    [ -z "$plugin_window" ] ||
      plugin_view="$(xwininfo -children -id "$plugin_window" 2>/dev/null | grep -oE '^ +0x[0-9a-f]+' | head -n 1 | tr -d ' ' || true)"
    [ "$1" = form ] && [ -n "$plugin_window" ] && { sleep 1; return; }
    [ "$1" = view ] && [ -n "$plugin_view" ] && return
    sleep 0.1
  done
}

# Types into the preset box of Qtractor's form (its name field, top left), which the click
# gives the keyboard to.
type_preset_name() {
  xdotool mousemove --window "$plugin_window" 120 15 click 1 || true
  sleep 0.3
  xdotool key ctrl+a || true
  xdotool type --delay 40 "$1" || true
}

failures=0
check_failed() { echo "qtractor host test: fail: $*" >&2; failures=$((failures + 1)); }

# Has Qtractor save the session and checks that the plug-in's state in it holds the values;
# WHAT says where they came from.
check_values_saved() {
  local session="$1" what="$2" diff
  if ! save_session "$session"; then
    check_failed "Qtractor did not save after $what (no save within 15 s); its GUI thread waits here:"$'\n'"$(thread_stack)"
  elif diff="$(differences "$session")" && [ -n "$diff" ]; then
    check_failed "$what does not give the values: $diff"
  else
    say "$what gave all ${#expected[@]} values to the plug-in's state, as Qtractor saved it"
  fi
}

# 1. The session with the values in Qtractor's list. Saved by Qtractor, it holds them twice:
#    in that list and in the plug-in's state. The same values go into a preset of Qtractor's
#    own, saved from its form (the preset box, its save button, the file dialog's default).
first="$work/sessions/first.qtr"
make_session "$first" "${params_xml%$'\n'}"
start_qtractor "$first"
save_session "$first" || fail "Qtractor did not save the new session within 15 s; its GUI thread:"$'\n'"$(thread_stack)"
diff="$(differences "$first" list)"
[ -z "$diff" ] || fail "the values Qtractor set on the plug-in are not in the session it saved: $diff"
say "Qtractor set ${#expected[@]} values on Velunara.vst3 and saved them in its list and the plug-in's state"

preset_file=""
double_click_plugin form
if [ -n "$plugin_window" ]; then
  type_preset_name "$preset_name"
  xdotool mousemove --window "$plugin_window" 207 15 click 1 || true
  for _ in $(seq 100); do
    dialog="$(xdotool search --onlyvisible --name '^Save Preset' 2>/dev/null | head -n 1 || true)"
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  sleep 1
  [ -z "$dialog" ] || xdotool key Return || true
  for _ in $(seq 100); do
    preset_file="$(find "$work" -name "*$preset_name.qtx" | head -n 1)"
    [ -n "$preset_file" ] && break
    sleep 0.1
  done
fi
save_session "$first" || true    # a clean session quits without asking
stop_qtractor
registered="$(grep -c "\\\\$preset_name=" "$config" || true)"

# 2. The saved session opened again, with only the plug-in's state: Qtractor's own list is
#    left out, so the values can come back from the plug-in alone.
reopened="$work/sessions/reopened.qtr"
python3 "$here/session_values.py" strip "$first" "$reopened"
open_editor true
start_qtractor "$reopened"

# At rest: no sound, no window, nothing moving. Ticks of user and system time of all of
# Qtractor's threads, the plug-in's among them, over the time watched.
hz="$(getconf CLK_TCK)"
before="$(thread_ticks)"
sleep "$cpu_seconds"
after="$(thread_ticks)"
busiest="$(join <(sort <<<"$before") <(sort <<<"$after") | awk '{ print $3 - $2, $1 }' | sort -rn | head -n 1)"
ticks="$(join <(sort <<<"$before") <(sort <<<"$after") | awk '{ t += $3 - $2 } END { print t + 0 }')"
cpu="$((ticks * 100 / (hz * cpu_seconds)))"
if [ "$cpu" -gt "$cpu_bound" ]; then
  tid="${busiest#* }"
  check_failed "at rest with the reopened session Qtractor used ${cpu} % of a core over ${cpu_seconds} s" \
    "(bound ${cpu_bound} %), $((${busiest% *} * 100 / (hz * cpu_seconds))) % in its thread $tid" \
    "\"$(cat "/proc/$qtractor_pid/task/$tid/comm" 2>/dev/null)\", which was here:"$'\n'"$(thread_stack "$tid")"
else
  say "at rest Qtractor used ${cpu} % of a core over ${cpu_seconds} s (bound ${cpu_bound} %)"
fi

# What the reopened session gives, as Qtractor saves it again: the state it asks the plug-in
# for. (Qtractor does not refresh its own list from a restored state before it saves, with any
# plug-in, so that list says nothing about the plug-in here.)
check_values_saved "$reopened" "the reopened session"

# The plug-in's window, then a save, which only Qtractor's GUI thread can do.
double_click_plugin view
answered=1
save_session "$reopened" || answered=0
if [ -z "$plugin_view" ] && [ "$answered" = 0 ]; then
  check_failed "the plug-in's window did not open within 20 s and Qtractor stopped answering (no save within 15 s); its GUI thread waits here:"$'\n'"$(thread_stack)"
elif [ -z "$plugin_view" ]; then
  check_failed "the plug-in's window did not open within 20 s of the double click on the track's plug-in list, though Qtractor still answers; windows: $(window_names)"
elif [ "$answered" = 0 ]; then
  check_failed "with the plug-in's window open Qtractor stopped answering (no save within 15 s); its GUI thread waits here:"$'\n'"$(thread_stack)"
else
  say "the plug-in's window opened ($(xwininfo -id "$plugin_view" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }') view) and Qtractor still answers"
fi
stop_qtractor

# 3. The preset chosen in Qtractor's list (its name typed into the preset box, then Enter:
#    Qtractor loads the entry of that name) on the plug-in at its defaults, in a session with
#    nothing in Qtractor's list or state.
if [ -z "$preset_file" ] || [ "$registered" -eq 0 ]; then
  check_failed "Qtractor saved no preset \"$preset_name\" from its form (file: ${preset_file:-none}; entries in its settings: $registered)"
else
  defaults="$work/sessions/defaults.qtr"
  make_session "$defaults" ""
  open_editor false
  start_qtractor "$defaults"
  double_click_plugin form
  if [ -z "$plugin_window" ]; then
    check_failed "Qtractor's form of the plug-in did not open within 20 s; windows: $(window_names)"
  else
    type_preset_name "$preset_name"
    xdotool key Return || true
    sleep 2
    check_values_saved "$defaults" "the preset \"$preset_name\" chosen in Qtractor's list on the plug-in at its defaults"
  fi
fi

[ "$failures" -eq 0 ] || fail "$failures of the 4 checks failed"
say "passed"
