#!/bin/sh
# Runs a command on a virtual X server of its own, with a window manager (which minimising
# windows needs): on_virtual_screen.sh COMMAND [ARGUMENT...]
set -eu
if [ "$#" -eq 0 ]; then
  echo "on_virtual_screen.sh: no command given" >&2
  exit 2
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  openbox >/dev/null 2>&1 &
  manager=$!
  sleep 1
  status=0
  "$@" || status=$?
  kill "$manager" 2>/dev/null || true
  exit "$status"
' sh "$@"
