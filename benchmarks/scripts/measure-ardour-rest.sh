#!/usr/bin/env bash
# What a loaded plug-in costs Debian's Ardour 7 at rest: a headless session (ardour7-lua, the
# "None (Dummy)" backend, silent input, transport stopped, no window) with one stereo track and
# the plug-in on it, or nothing on it for a control. After the session has settled, each
# thread's CPU time and voluntary context switches (its wake-ups) are read twice from
# /proc/PID/task/*, an interval apart.
#
#   measure-ardour-rest.sh [--settle S] [--interval S] [--runs N] CASE...
#   CASE: NAME=none | NAME=lv2:BUNDLE.lv2 | NAME=vst3:BUNDLE.vst3
#   e.g.  measure-ardour-rest.sh control=none lv2=lv2:build/source/Velunara_artefacts/Release/LV2/Velunara.lv2
#
# Prints, for each run, one line per thread (CPU % of one core from utime+stime, the same from
# the scheduler's nanosecond count, voluntary and involuntary switches per second) and the
# process's total; then, per case, each thread name's and the process's range over the runs.
# A figure, not a test: it asserts nothing about speed.
set -euo pipefail
usage="usage: measure-ardour-rest.sh [--settle S] [--interval S] [--runs N] NAME=none|NAME=lv2:BUNDLE|NAME=vst3:BUNDLE..."
fail() { echo "measure-ardour-rest: $*" >&2; exit 1; }

settle=20 interval=15 runs=3
cases=()
while [ $# -gt 0 ]; do
  case "$1" in
    --settle) settle="${2:?$usage}"; shift 2 ;;
    --interval) interval="${2:?$usage}"; shift 2 ;;
    --runs) runs="${2:?$usage}"; shift 2 ;;
    *=*) cases+=("$1"); shift ;;
    *) fail "$usage" ;;
  esac
done
[ ${#cases[@]} -gt 0 ] || fail "$usage"

command -v ardour7-lua >/dev/null || fail "ardour7-lua is missing (Debian package ardour)"
scanner="$(dpkg -L ardour | grep '/ardour-vst3-scanner$' | head -n 1)"
hz="$(getconf CLK_TCK)"
lv2Uri="https://tessory.audio/plugins/velunara"

work="$(mktemp -d)"
ardourPid=""
cleanup() {
  if [ -n "$ardourPid" ] && kill -0 "$ardourPid" 2>/dev/null; then kill "$ardourPid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The session: it holds (reading its standard input, so the main thread sleeps without
# waking) until a line or end of input arrives, then closes.
cat >"$work/rest.lua" <<'LUA'
io.stdout:setvbuf ("no")
local folder, format, id = arg[1], arg[2], arg[3]
ARDOUR.config ():set_hide_dummy_backend (false)
local backend = assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (48000)
assert (AudioEngine:start (false) == 0, "the audio engine did not start")
assert (create_session (folder, "rest", 48000), "could not create the session")
local track = Session:new_audio_track (2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
assert (not track:isnil (), "no track")
if format ~= "none" then
	local kind = format == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, kind, "")
	assert (not plugin:isnil (), "Ardour does not know " .. id .. " as " .. format)
	assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "could not insert " .. id)
	print ("ardour: loaded " .. plugin:display_name () .. " (" .. format .. ")")
end
assert (not Session:transport_rolling (), "the transport rolls")
print ("ardour: ready")
io.read ("l")
close_session ()
AudioEngine:stop (false)
print ("ardour: closed")
LUA

# One line per thread: tid, name (the main thread's marked), utime+stime in ticks, run time
# in ns, voluntary and involuntary switches, and where in the kernel it sleeps (wchan).
# A thread that ends between the reads is left out.
snapshot() {
  local pid="$1" task stat rest name ns vol nonvol wchan
  for task in /proc/"$pid"/task/*; do
    stat="$(cat "$task/stat" 2>/dev/null)" || continue
    name="$(cat "$task/comm" 2>/dev/null)" || continue
    [ "${task##*/}" != "$pid" ] || name="$name (main)"
    rest="${stat##*) }"   # after the name, which may hold spaces and parentheses
    read -r -a f <<<"$rest"
    ns="$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null)" || continue
    vol="$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)" || continue
    nonvol="$(awk '/^nonvoluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)" || continue
    wchan="$(cat "$task/wchan" 2>/dev/null)" || wchan=""
    # fields 14 and 15 of stat (utime, stime) are the 12th and 13th after the name
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${task##*/}" "$name" "$(( f[11] + f[12] ))" "$ns" "$vol" "$nonvol" "${wchan:--}"
  done
}

results="$work/results"
: >"$results"
for given in "${cases[@]}"; do
  name="${given%%=*}" what="${given#*=}"
  format="${what%%:*}" bundle=""
  [ "$format" = none ] || bundle="$(realpath "${what#*:}")"
  case "$format" in
    none|lv2|vst3) ;;
    *) fail "case $given: the format is none, lv2 or vst3" ;;
  esac
  for run in $(seq 1 "$runs"); do
    rm -rf "$work/run"
    mkdir -p "$work/run/home" "$work/run/lv2" "$work/run/vst3"
    export HOME="$work/run/home" LV2_PATH="$work/run/lv2" VST3_PATH="$work/run/vst3"
    # Ardour 7.3 crashes setting up MIDI audition when it finds no synth at all.
    if [ -d /usr/lib/lv2/reasonablesynth.lv2 ]; then ln -s /usr/lib/lv2/reasonablesynth.lv2 "$LV2_PATH/"; fi
    id=""
    if [ "$format" = lv2 ]; then
      cp -r "$bundle" "$LV2_PATH/"
      id="$lv2Uri"
    elif [ "$format" = vst3 ]; then
      # Ardour takes its scanner's cache entry as stale unless the module is older than it.
      cp -r "$bundle" "$VST3_PATH/"
      find "$VST3_PATH" -exec touch -h -d '1 minute ago' {} +
      LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 120 "$scanner" -f "$VST3_PATH/$(basename "$bundle")" \
        >"$work/run/scan.log" 2>&1 || fail "case $given: the VST3 scanner failed: $(cat "$work/run/scan.log")"
      id="Velunara"
    fi

    mkfifo "$work/run/hold"
    ardour7-lua "$work/rest.lua" "$work/run/session" "$format" "$id" <"$work/run/hold" >"$work/run/ardour.log" 2>&1 &
    ardourPid=$!
    exec 3>"$work/run/hold"
    for _ in $(seq 1 600); do
      grep -q '^ardour: ready' "$work/run/ardour.log" && break
      kill -0 "$ardourPid" 2>/dev/null || fail "case $given: ardour7-lua ended: $(cat "$work/run/ardour.log")"
      sleep 0.2
    done
    grep -q '^ardour: ready' "$work/run/ardour.log" || fail "case $given: the session was not ready in 120 s"

    sleep "$settle"
    t0="$(cut -d' ' -f1 /proc/uptime)"; snapshot "$ardourPid" >"$work/run/before"
    sleep "$interval"
    t1="$(cut -d' ' -f1 /proc/uptime)"; snapshot "$ardourPid" >"$work/run/after"

    echo stop >&3
    exec 3>&-
    wait "$ardourPid" || fail "case $given: ardour7-lua exited with $?: $(cat "$work/run/ardour.log")"
    ardourPid=""

    awk -F'\t' -v c="$name" -v r="$run" -v t0="$t0" -v t1="$t1" -v hz="$hz" '
      NR == FNR { ticks[$1] = $3; ns[$1] = $4; vol[$1] = $5; nonvol[$1] = $6; next }
      ($1 in ticks) {
        dt = t1 - t0
        cpu = ($3 - ticks[$1]) / hz / dt * 100; sched = ($4 - ns[$1]) / 1e9 / dt * 100
        printf "thread\t%s\t%s\t%s\t%s\t%.3f\t%.3f\t%.1f\t%.1f\t%s\n", c, r, $1, $2, cpu, sched, ($5 - vol[$1]) / dt, ($6 - nonvol[$1]) / dt, $7
        totalCpu += cpu; totalSched += sched; totalVol += ($5 - vol[$1]) / dt; n++
      }
      END { printf "process\t%s\t%s\t-\t(%d threads)\t%.3f\t%.3f\t%.1f\t-\n", c, r, n, totalCpu, totalSched, totalVol }
    ' "$work/run/before" "$work/run/after" | tee -a "$results" >/dev/null
    echo "$name run $run: $(grep -c "^thread	$name	$run	" "$results") threads, process $(awk -F'\t' -v c="$name" -v r="$run" '$1 == "process" && $2 == c && $3 == r { printf "%s %% (ticks), %s %% (ns), %s wake-ups/s", $6, $7, $8 }' "$results"); load average $(cut -d' ' -f1-3 /proc/loadavg)"
  done
done

echo
echo "Per run and thread: case, run, tid, name, CPU % (ticks), CPU % (ns), voluntary/s, involuntary/s, wchan"
sort -t$'\t' -k2,2 -k3,3n -k7,7gr "$results" | cut -f2-
echo
echo "Ranges over the runs (a name that several threads share is summed within a run):"
printf '%-12s %-18s %8s %-17s %-17s %-19s\n' case thread threads "CPU % (ticks)" "CPU % (ns)" "voluntary/s"
awk -F'\t' '
  { key = $2 SUBSEP $5; if ($1 == "process") key = $2 SUBSEP "(process)" }
  { k = key SUBSEP $3; if (!(k in seen)) { seen[k] = 1; count[key]++ }
    cpu[k] += $6; sched[k] += $7; vol[k] += $8; threads[k]++ ; keys[key] = 1; runs[key, count[key]] = k }
  END {
    for (key in keys) {
      split(key, p, SUBSEP)
      lc = hc = ls = hs = lv = hv = ""; lt = ht = ""
      for (i = 1; i <= count[key]; i++) {
        k = runs[key, i]
        if (lc == "" || cpu[k] < lc) lc = cpu[k];  if (hc == "" || cpu[k] > hc) hc = cpu[k]
        if (ls == "" || sched[k] < ls) ls = sched[k]; if (hs == "" || sched[k] > hs) hs = sched[k]
        if (lv == "" || vol[k] < lv) lv = vol[k];  if (hv == "" || vol[k] > hv) hv = vol[k]
        if (lt == "" || threads[k] < lt) lt = threads[k]; if (ht == "" || threads[k] > ht) ht = threads[k]
      }
      tc = (p[2] == "(process)") ? "-" : (lt == ht ? lt : lt "-" ht)
      printf "%-12s %-18s %8s %7.3f-%-9.3f %7.3f-%-9.3f %7.1f-%-9.1f (%d runs)\n", p[1], p[2], tc, lc, hc, ls, hs, lv, hv, count[key]
    }
  }' "$results" | sort
