#!/bin/sh
# Starts the window as the desktop menu does and runs it with a key press,
# as a new user would: the installed desktop entry's command, in the entry's
# own directory (its Path=) or else in a fresh HOME, with COM1 on the
# simulated unit, on a virtual X server (Xvfb) under a window manager
# (openbox). Return goes to the focused 開始; the run must pass, as its
# record (ZELTEST_RESULTS) says, with its copies in the user's work
# directory that the window made with the installed samples.
#
#   scripts/check-desktop-run.sh PREFIX     e.g. ~/.local, or an unpacked package's usr/
set -eu
PREFIX="${1:?usage: check-desktop-run.sh PREFIX}"
ENTRY="$PREFIX/share/applications/zeltest.desktop"
[ -f "$ENTRY" ] || { echo "check-desktop-run: no desktop entry in $PREFIX" >&2; exit 1; }
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "check-desktop-run: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

WORK="$(mktemp -d)"
XVFB=""
WM=""
WINDOW=""
finish() {
  for pid in $WINDOW $WM $XVFB; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap finish EXIT INT TERM

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 3>"$WORK/display" >/dev/null 2>&1 &
XVFB=$!
for _ in $(seq 300); do [ -s "$WORK/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$WORK/display")"
export DISPLAY
openbox --startup "touch $WORK/wm-ready" >/dev/null 2>&1 &
WM=$!
for _ in $(seq 300); do [ -e "$WORK/wm-ready" ] && break; sleep 0.1; done
[ -e "$WORK/wm-ready" ] || { echo "check-desktop-run: openbox did not start" >&2; exit 1; }

COMMAND="$(sed -n 's/^Exec=//p' "$ENTRY")"
ENTRY_DIR="$(sed -n 's/^Path=//p' "$ENTRY")"
mkdir -p "$WORK/home"
(
  cd "${ENTRY_DIR:-$WORK/home}"
  # The command as the menu runs it: the program found on PATH.
  # shellcheck disable=SC2086
  exec env -u QT_QPA_PLATFORM HOME="$WORK/home" XDG_DATA_HOME= PATH="$PREFIX/bin:$PATH" ZELTEST_COM1="sim:format-delay=100" \
    ZELTEST_RESULTS="$WORK/runs.jsonl" $COMMAND >"$WORK/window.log" 2>&1
) &
WINDOW=$!

# The window comes up with 開始 focused; once it is the active window, the key.
window_id=""
for _ in $(seq 300); do
  window_id="$(xdotool search --onlyvisible --name 'ZEL テストプログラム' 2>/dev/null | head -n 1)" && [ -n "$window_id" ] && break
  sleep 0.1
done
[ -n "$window_id" ] || { echo "check-desktop-run: the window did not show"; cat "$WORK/window.log"; exit 1; }
xdotool windowactivate --sync "$window_id"
sleep 0.5
xdotool key Return

# A run takes some seconds of the unit's own pauses.
for _ in $(seq 600); do
  [ -s "$WORK/runs.jsonl" ] && break
  sleep 0.1
done
WORKDIR="$WORK/home/.local/share/zeltest/work"
passed() {  # the run's own outcome, not a step's
  python3 -c 'import json, sys; sys.exit(0 if all(json.loads(line)["outcome"] == "passed" for line in open(sys.argv[1])) else 1)' "$1"
}
if ! passed "$WORK/runs.jsonl" 2>/dev/null; then
  echo "check-desktop-run: no passed run"
  cat "$WORK/runs.jsonl" "$WORK/window.log" 2>/dev/null
  exit 1
fi
cmp "$PREFIX/share/zeltest/samples/TEST.BIN" "$WORKDIR/TEST.BIN"
cmp "$WORKDIR/TEST.BIN" "$WORKDIR/TEST.BIN.\$\$\$"
cmp "$WORKDIR/TEST.TXT" "$WORKDIR/TEST.TXT.\$\$\$"
echo "check-desktop-run: a run from the desktop entry's command passed in $WORKDIR"
