#!/bin/bash
# Runs a command on a virtual X server of its own, with a window manager (which minimising
# windows needs): on_virtual_screen.sh COMMAND [ARGUMENT...]
# The X server picks a free display itself (-displayfd), so runs side by side do not share
# one. A server still closing elsewhere can take the new server's socket path with it in the
# moment it leaves; the screen is then started again, up to three times.
set -eu
if [ "$#" -eq 0 ]; then
  echo "on_virtual_screen.sh: no command given" >&2
  exit 2
fi
work="$(mktemp -d)"
server="" manager=""
stop_screen() {
  [ -z "$manager" ] || { kill "$manager" 2>/dev/null || true; wait "$manager" 2>/dev/null || true; }
  [ -z "$server" ] || { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  server="" manager=""
}
trap 'stop_screen; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

# Waits up to 10 s for a condition while a process lives: until_alive PID COMMAND...
until_alive() {
  local pid="$1" tries=0
  shift
  until "$@"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.05
  done
}

start_screen() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/server.log" &
  server=$!
  until_alive "$server" test -s "$work/display" || return 1
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
  until_alive "$server" xprop -root >/dev/null 2>&1 || return 1
  openbox >"$work/manager.log" 2>&1 &
  manager=$!
  # The window manager is in charge once it names its check window on the root window.
  until_alive "$manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
}

attempt=1
until start_screen; do
  if [ "$attempt" -ge 3 ]; then
    echo "on_virtual_screen.sh: no virtual screen after 3 tries; X server: $(cat "$work/server.log"); window manager: $(cat "$work/manager.log" 2>/dev/null)" >&2
    exit 1
  fi
  stop_screen
  attempt=$((attempt + 1))
done

status=0
"$@" || status=$?
exit "$status"
