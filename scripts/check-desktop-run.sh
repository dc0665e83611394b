#!/bin/sh
# Starts a window as the desktop menu does and runs it with a key press, as
# a new user would: the installed desktop entry's command, in the entry's
# own directory (its Path=) or else in a fresh HOME, with the COM ports on
# the simulated unit, on a virtual X server (Xvfb) under a window manager
# (openbox). The runs must pass, as their records (ZELTEST_RESULTS) say,
# with their copies in the user's work directories that the window made
# with the installed samples.
#
#   scripts/check-desktop-run.sh PREFIX           the entry itself: the one-unit window, Return on
#                                                 its focused 開始, COM1 on the simulated unit
#   scripts/check-desktop-run.sh PREFIX bench     the entry's bench action: the bench window on the
#                                                 ports of a first start (COM1..COM4), F5, then
#                                                 Alt+F4 once the runs are over
#
# PREFIX is e.g. ~/.local, or an unpacked package's usr/.
set -eu
PREFIX="${1:?usage: check-desktop-run.sh PREFIX [bench]}"
ACTION="${2:-}"
ENTRY="$PREFIX/share/applications/zeltest.desktop"
[ -f "$ENTRY" ] || { echo "check-desktop-run: no desktop entry in $PREFIX" >&2; exit 1; }
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "check-desktop-run: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# KEY of the entry's group GROUP ("Desktop Entry", "Desktop Action bench").
entry_value() {
  awk -v group="[$1]" -v key="$2=" '
    /^\[/ { inside = ($0 == group) }
    inside && index($0, key) == 1 { print substr($0, length(key) + 1); exit }' "$ENTRY"
}
if [ -n "$ACTION" ]; then
  GROUP="Desktop Action $ACTION"
  grep -q "^Actions=.*\<$ACTION;" "$ENTRY" || { echo "check-desktop-run: the entry lists no action $ACTION" >&2; exit 1; }
else
  GROUP="Desktop Entry"
fi
COMMAND="$(entry_value "$GROUP" Exec)"
ENTRY_DIR="$(entry_value "Desktop Entry" Path)"
[ -n "$COMMAND" ] || { echo "check-desktop-run: no Exec= in [$GROUP]" >&2; exit 1; }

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

if [ "$ACTION" = bench ]; then
  TITLE='ZEL テストプログラム — ベンチ'
  KEY=F5
  RUNS=4
  WORKDIRS="1-COM1 2-COM2 3-COM3 4-COM4"
  WORKROOT="$WORK/home/.local/share/zeltest/bench"
else
  TITLE='ZEL テストプログラム'
  KEY=Return
  RUNS=1
  WORKDIRS="work"
  WORKROOT="$WORK/home/.local/share/zeltest"
fi

mkdir -p "$WORK/home"
(
  cd "${ENTRY_DIR:-$WORK/home}"
  # The command as the menu runs it: the program found on PATH.
  # shellcheck disable=SC2086
  exec env -u QT_QPA_PLATFORM HOME="$WORK/home" XDG_DATA_HOME= XDG_CONFIG_HOME= PATH="$PREFIX/bin:$PATH" \
    ZELTEST_COM1="sim:format-delay=100" ZELTEST_COM2="sim:format-delay=100" ZELTEST_COM3="sim:format-delay=100" \
    ZELTEST_COM4="sim:format-delay=100" ZELTEST_RESULTS="$WORK/runs.jsonl" $COMMAND >"$WORK/window.log" 2>&1
) &
WINDOW=$!

# The window comes up with the keyboard on it; once it is the active window, the key.
window_id=""
for _ in $(seq 300); do
  window_id="$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -n 1)" && [ -n "$window_id" ] && break
  sleep 0.1
done
[ -n "$window_id" ] || { echo "check-desktop-run: the window did not show"; cat "$WORK/window.log"; exit 1; }
xdotool windowactivate --sync "$window_id"
sleep 0.5
xdotool key "$KEY"

# A run takes some seconds of the unit's own pauses; the bench's run side by side.
records() {  # the lines in the records file so far; the window makes it empty when it starts
  count="$(grep -c . "$WORK/runs.jsonl" 2>/dev/null)" || true
  echo "${count:-0}"
}
for _ in $(seq 900); do
  [ "$(records)" -ge "$RUNS" ] && break
  sleep 0.1
done
passed() {  # every run's own outcome, not a step's
  python3 -c 'import json, sys
outcomes = [json.loads(line)["outcome"] for line in open(sys.argv[1]) if line.strip()]
sys.exit(0 if len(outcomes) == int(sys.argv[2]) and all(o == "passed" for o in outcomes) else 1)' "$1" "$2"
}
if ! passed "$WORK/runs.jsonl" "$RUNS" 2>/dev/null; then
  echo "check-desktop-run: not $RUNS passed runs"
  cat "$WORK/runs.jsonl" "$WORK/window.log" 2>/dev/null
  exit 1
fi
for dir in $WORKDIRS; do
  cmp "$PREFIX/share/zeltest/samples/TEST.BIN" "$WORKROOT/$dir/TEST.BIN"
  cmp "$WORKROOT/$dir/TEST.BIN" "$WORKROOT/$dir/TEST.BIN.\$\$\$"
  cmp "$WORKROOT/$dir/TEST.TXT" "$WORKROOT/$dir/TEST.TXT.\$\$\$"
done

if [ "$ACTION" = bench ]; then
  # Closed once the runs are over, the window keeps its rows' ports for the
  # next start from the menu.
  xdotool windowactivate --sync "$window_id" 2>/dev/null || true
  xdotool key alt+F4
  for _ in $(seq 100); do kill -0 "$WINDOW" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$WINDOW" 2>/dev/null; then
    echo "check-desktop-run: Alt+F4 did not close the bench window after its runs"
    exit 1
  fi
  WINDOW=""
  printf 'COM1\nCOM2\nCOM3\nCOM4\n' | cmp - "$WORK/home/.config/zeltest/bench-ports"
fi
echo "check-desktop-run: $RUNS run(s) from the desktop entry's command ($COMMAND) passed in $WORKROOT"
