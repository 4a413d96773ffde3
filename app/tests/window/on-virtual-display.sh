#!/bin/sh
# Runs a command on a virtual display of its own, with a session bus and a small window manager, as a
# desktop would give it: size limits, focus and raising behave as there.
#   on-virtual-display.sh PROGRAM [ARGS...]
# The app's window is a free-floating window (matchbox otherwise fills the screen with every window).
set -eu
work=$(mktemp -d /tmp/korven-display-XXXXXX)
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# -displayfd picks a free display number and reports it, so parallel runs never collide.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
tries=0
while [ ! -s "$work/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 500 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "the virtual display did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.01
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

matchbox-window-manager -use_titlebar no -use_cursor no -use_dialog_mode free \
  -force_dialogs "KORVEN Tobrin" 2>"$work/wm.log" &
wm=$!

dbus-run-session -- "$@"
