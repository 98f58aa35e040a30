#!/usr/bin/env bash
# Velunara.vst3 and Velunara.lv2 in Debian's Ardour (7 on Debian 12, 8 on Debian 13), headless:
# Ardour's own VST3 scanner must find the VST3, then its Lua session tool (ardour7-lua or
# ardour8-lua) runs velunara_session.lua on the "None (Dummy)"
# backend (no display, no JACK) with both, and the VST3 preset files where Ardour looks in
# the user's home.
#   ardour_host_test.sh PARAMETERS_TOOL VST3_BUNDLE LV2_BUNDLE VST3_PRESET_FOLDER SESSION_SCRIPT
# or, for the copies the Debian package installed (/usr/lib/vst3, /usr/lib/lv2 and the
# presets in /usr/share/vst3/presets), where Ardour finds them itself:
#   ardour_host_test.sh --installed PARAMETERS_TOOL SESSION_SCRIPT
# PARAMETERS_TOOL is the build's velunara-parameters, which prints the parameter table.
set -euo pipefail
usage="usage: ardour_host_test.sh PARAMETERS_TOOL VST3_BUNDLE LV2_BUNDLE VST3_PRESET_FOLDER SESSION_SCRIPT | --installed PARAMETERS_TOOL SESSION_SCRIPT"
fail() { echo "ardour host test: $*" >&2; exit 1; }
if [ "${1:-}" = --installed ]; then
  installed=1
  bundle=/usr/lib/vst3/Velunara.vst3
  parameters_tool="${2:?$usage}"
  script="${3:?$usage}"
  [ -d "$bundle" ] && [ -d /usr/lib/lv2/Velunara.lv2 ] || fail "the package's plug-ins are not installed"
else
  installed=0
  parameters_tool="${1:?$usage}"
  bundle="$(realpath "${2:?$usage}")"   # the build hands it over as .../Contents/x86_64-linux/../..
  lv2_bundle="${3:?$usage}"
  presets="${4:?$usage}"
  script="${5:?$usage}"
fi

ardour_lua="$(command -v ardour8-lua || command -v ardour7-lua || true)"
[ -n "$ardour_lua" ] || fail "neither ardour8-lua nor ardour7-lua is installed (Debian package ardour)"
scanner="$(dpkg -L ardour | grep '/ardour-vst3-scanner$' | head -n 1)"
[ -x "$scanner" ] || fail "Ardour's VST3 scanner is missing"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A home of its own: Ardour keeps its plug-in cache and settings there.
export HOME="$work/home"
mkdir -p "$HOME" "$work/vst3" "$work/lv2"
if [ "$installed" = 1 ]; then
  export VST3_PATH=/usr/lib/vst3 LV2_PATH=/usr/lib/lv2
else
  mkdir -p "$HOME/.vst3/presets/Tessory/Velunara"
  cp "$presets"/*.vstpreset "$HOME/.vst3/presets/Tessory/Velunara/"
  # Ardour takes its scanner's cache entry as stale unless the module is older than the
  # entry, to the second: the copy is dated a minute back, however fresh the build.
  cp -r "$bundle" "$work/vst3/"
  find "$work/vst3" -exec touch -h -d '1 minute ago' {} +
  export VST3_PATH="$work/vst3"
  # Our LV2 bundle, and Ardour's own Reasonable Synth: Ardour 7.3 crashes while setting up
  # MIDI audition when it finds no synth at all.
  cp -r "$lv2_bundle" "$work/lv2/"
  if [ -d /usr/lib/lv2/reasonablesynth.lv2 ]; then ln -s /usr/lib/lv2/reasonablesynth.lv2 "$work/lv2/"; fi
  export LV2_PATH="$work/lv2"
fi

# The scanner exits 0 even for a module it cannot load: what it prints is the verdict.
scan="$(LD_LIBRARY_PATH="$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
        timeout 120 "$scanner" -v -f "$VST3_PATH/$(basename "$bundle")" 2>&1)" || fail "the scanner failed: $scan"
grep -q "Found Plugin: Velunara" <<<"$scan" || fail "the scanner did not find Velunara: $scan"
echo "ardour-vst3-scanner: Found Plugin: Velunara"

# What the session script checks against: the parameter table as the build prints it, and the
# factory presets read from the sources (with what "Dark Matter" sets).
VELUNARA_PARAMETERS="$("$parameters_tool" | paste -sd ';')" || fail "$parameters_tool failed"
sources="$(cd "$(dirname "$0")/../.." && pwd)/source"
VELUNARA_PRESETS="$(sed -n 's/^ *{ "\([A-Za-z ]*\)", *{.*/\1/p' "$sources/model/FactoryPresets.h" | paste -sd ';')"
ids="$(sed -n '/presetParameterIds {/,/};/p' "$sources/model/FactoryPresets.h" | grep -o '"[a-z]*"' | tr -d '"')"
values="$(sed -n 's/^ *{ "Dark Matter", *{\([^}]*\)}.*/\1/p' "$sources/model/FactoryPresets.h" | tr -d 'f ' | tr ',' '\n')"
VELUNARA_DARK_MATTER="$(paste -d= <(echo "$ids") <(echo "$values") | paste -sd ';')"
export VELUNARA_PARAMETERS VELUNARA_PRESETS VELUNARA_DARK_MATTER

set +e
output="$(timeout 300 "$ardour_lua" "$script" "$work/session" 2>&1)"
status=$?
set -e
grep '^ardour: ' <<<"$output" || true
[ "$status" -eq 0 ] || fail "$(basename "$ardour_lua") exited with $status: $output"
grep -q '^ardour: session test passed' <<<"$output" || fail "the session script did not finish: $output"
