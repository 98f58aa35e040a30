#!/usr/bin/env bash
# The main job: sets up the machine, builds what the demo needs (the plug-ins, the app and the
# renderer; the test command builds the rest), installs them for the person who runs it and
# renders a demo through the installed VST3 module.
#
# Run it as yourself: missing Debian packages are installed through sudo (it says so
# first), the build and the install are yours (~/.vst3, ~/.lv2). Started with sudo, it
# installs the packages as root and does the rest as the user who ran sudo. As root on a
# fresh machine, it does everything as root.
set -euo pipefail
source "$(dirname "$0")/env.sh"

velunara_find_sudo_user
if [ -n "$velunara_sudo_user" ]; then
  bash "$VELUNARA_ROOT/scripts/setup.sh"
  if "${velunara_as_user[@]}" test -w "$VELUNARA_ROOT" &&
     { [ ! -e "$VELUNARA_ROOT/build" ] || "${velunara_as_user[@]}" test -w "$VELUNARA_ROOT/build"; }; then
    echo "build: building and installing as $velunara_sudo_user (started through sudo)"
    exec "${velunara_as_user[@]}" bash "$0" "$@"
  fi
  # The checkout or its build folder is not theirs to write: build as root, install for them.
  echo "build: $VELUNARA_ROOT is not writable by $velunara_sudo_user: building as root, installing for $velunara_sudo_user"
  velunara_build release release-parts
  bash "$VELUNARA_ROOT/scripts/install.sh" "$VELUNARA_ROOT/build"
  HOME="$velunara_sudo_home" bash "$VELUNARA_ROOT/scripts/demo.sh" "$VELUNARA_ROOT/build"
  chown -R "$velunara_sudo_user:$(id -gn "$velunara_sudo_user")" "$velunara_sudo_home/velunara-demo"
  exit 0
fi

bash "$VELUNARA_ROOT/scripts/setup.sh"
velunara_build release release-parts
bash "$VELUNARA_ROOT/scripts/install.sh" "$VELUNARA_ROOT/build"
bash "$VELUNARA_ROOT/scripts/demo.sh" "$VELUNARA_ROOT/build"

cat <<MSG

Standalone app: velunara (~/.local/bin, and Velunara in the application menu)
(Options > Audio/MIDI Settings: ALSA or JACK, which PipeWire's JACK also serves).

To use it in a DAW, rescan plug-ins (Bitwig, Reaper, Ardour and Carla look in ~/.vst3 and
~/.lv2 by default), then insert "Velunara" by Tessory on a track or bus as an effect.
MSG
