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
  # The window manager is in charge once it names its check window on the root window.
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$manager" 2>/dev/null; then
      echo "on_virtual_screen.sh: the window manager did not start" >&2
      exit 1
    fi
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill "$manager" 2>/dev/null || true
  exit "$status"
' sh "$@"
