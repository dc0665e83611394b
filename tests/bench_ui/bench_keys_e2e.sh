#!/bin/sh
# The bench window's keys and its fit, end to end, as an operator at a
# small screen meets them: on a real X server (Xvfb) with a window manager
# (openbox), driven by real key presses through the X server (xdotool).
#
#  1. Eight rows on 1024x768, and on 1280x1024 at a scale factor of 2:
#     the window tests that check every control's geometry on the screen,
#     a failed row's step in words that fit and the details panel beside
#     half of the rows run on each, and keep a screenshot (fit-1024x768.png,
#     fit-scale2.png in $BENCH_E2E_KEEP, when set).
#  2. zeltest --bench with serials asked for (from its setting) on four
#     built-in simulated units: the focus starts in row 1's serial field;
#     "ZX-1" and Return start row 1 and put the focus in row 2's field;
#     "ZX-1" again is refused there (row 1 runs that unit), and the next
#     scan, "ZX-2" and Return, replaces it and starts row 2 (whose unit
#     fails) as ZX-2; Up, Up reach row 1's 中止 and Escape aborts it; back
#     on 開始, Return and F5 start nothing, as a finished run's serial
#     serves no other (F3 shows why, and the last serial); Left, Left
#     reach its port, where Space only opens the list and an emptied name
#     is refused; F3 on row 2 shows its details, copied out with Ctrl+A,
#     Ctrl+C: its steps. The records and the setting saved on close say
#     the rest.
#
# usage: bench_keys_e2e.sh ZELTEST BENCH_UI_TESTS SAMPLES_DIR
# Fails when Xvfb, openbox, xdotool or xclip is missing: scripts/setup.sh installs them.
set -eu

absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
zeltest=$(absolute "$1")
tests=$(absolute "$2")
samples=$(absolute "$3")
. "$(cd "$(dirname "$0")" && pwd)/../support/x_session.sh"
require_tools xvfb-run openbox xdotool xclip
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${X_SESSION_INNER:-}" != 1 ]; then
  enter_scratch_home
  keep=${BENCH_E2E_KEEP:-$work}
  # 1. The fit, from the widgets' geometry, on each screen.
  fit() {
    xvfb-run -a -s "-screen 0 $1x24" sh -c '
      . "$4"
      start_window_manager
      env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$2" ZELTEST_BENCH_SCREENSHOT="$3" "$1" \
        eightRowsFitTheScreen_LongNamesCutWithAnEllipsis_EveryButtonOnTheScreen \
        aFailedRowNamesItsStepInWordsThatFit_TheDetailsLeaveHalfTheRowsInView_TheWindowShrinksBack
      status=$?
      kill $wm
      wait $wm 2>/dev/null
      exit $status' sh "$tests" "$2" "$3" "$here/../support/x_session.sh" >"$work/fit.log" 2>&1 ||
      { cat "$work/fit.log" >&2; fail "eight rows do not fit $1 at scale $2"; }
    [ -s "$3" ] || fail "no screenshot of $1 at scale $2"
  }
  fit 1024x768 1 "$keep/fit-1024x768.png"
  fit 1280x1024 2 "$keep/fit-scale2.png"
  echo "eight rows fit 1024x768 and 1280x1024 at scale 2, every control on the screen"

  rerun_on_x_server "$samples" 1024x768 "$zeltest" "$tests" "$samples"
fi

# 2. The keys, in the scratch directory, on the X server of xvfb-run.
title="ZEL テストプログラム — ベンチ"
# The outcomes of the records of port $2 in file $1, one a line.
outcomes() {
  python3 -c 'import json, sys
for line in open(sys.argv[1]):
    if line.strip() and json.loads(line)["port"] == sys.argv[2]: print(json.loads(line)["outcome"])' "$1" "$2"
}
# The serial numbers of the records of port $2 in file $1, one a line.
serials() {
  python3 -c 'import json, sys
for line in open(sys.argv[1]):
    if line.strip() and json.loads(line)["port"] == sys.argv[2]: print(json.loads(line)["serial"])' "$1" "$2"
}
window_shown() { shown "$title"; }
# Keys reach the window through the X server in the order they are pressed.
key() { xdotool key --delay 60 "$@"; }
# Whether the clipboard holds a line that matches $1.
copied() { timeout 5 xclip -o -selection clipboard 2>/dev/null | grep -q "$1"; }
# Shows the focused row's details (it is row $1) and copies them out of
# the panel into $details.
copy_details() {
  key F3
  key ctrl+a ctrl+c
  within 10 copied "^#$1 (" || fail "the details were not copied: $(timeout 5 xclip -o -selection clipboard 2>/dev/null)"
  details=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
}

start_x_session

mkdir -p config/zeltest runtime
chmod 700 runtime
export XDG_RUNTIME_DIR="$PWD/runtime"
printf -- '--ask-serial\nsim:card=never\nsim:clock=stopped\nsim\nsim\n' >config/zeltest/bench-ports
XDG_CONFIG_HOME="$PWD/config" ZELTEST_RESULTS=r.jsonl QT_QPA_PLATFORM=xcb "$zeltest" --bench \
  --workdir-per-port w 2>>zeltest.err &
app=$!
within 20 window_shown || fail "the bench window did not appear: $(cat zeltest.err)"
focus_window "$title"

# Scan to start: the focus starts in row 1's field and moves on. The same
# unit scanned again is refused in row 2; the next scan replaces it there.
xdotool type --delay 40 "ZX-1"
key Return
xdotool type --delay 40 "ZX-1"
key Return
xdotool type --delay 40 "ZX-2"
key Return
within 20 has_records r.jsonl 1 || fail "row 2 did not start from its scanned serial"
[ "$(outcomes r.jsonl sim:clock=stopped)" = failed ] || fail "row 2's run: $(outcomes r.jsonl sim:clock=stopped)"
[ "$(serials r.jsonl sim:clock=stopped)" = ZX-2 ] ||
  fail "row 2 ran as $(serials r.jsonl sim:clock=stopped), not as the scan after the refused one"
# Row 1 still waits for its card: Up, Up from row 3's field reach its 中止;
# Escape aborts it.
key Up Up
key Escape
within 20 has_records r.jsonl 2 || fail "Escape did not abort row 1"
[ "$(outcomes r.jsonl sim:card=never)" = aborted ] || fail "row 1's run: $(outcomes r.jsonl sim:card=never)"
[ "$(serials r.jsonl sim:card=never)" = ZX-1 ] || fail "row 1 ran as $(serials r.jsonl sim:card=never)"
# Its end gave the focus back to its 開始. A scanned serial served that run:
# Return and F5 start nothing without a new scan. The details say why,
# and which unit the last run was. The end is handed to the window after
# its record, and nothing of it shows through the X server: half a second
# for it.
sleep 0.5
key Return
key F5
copy_details 1
echo "$details" | grep -q "^#1 (sim:card=never)" || fail "the details are not row 1's: $details"
echo "$details" | grep -q "シリアル番号がありません" || fail "Return on row 1 did not ask for a new scan: $details"
echo "$details" | grep -q "シリアル番号: ZX-1" || fail "the details lost the last run's serial: $details"
key Escape
# Left, Left: row 1's port. Space opens only its list; an emptied name is
# refused and the old one stays.
key Left Left
key space
key Escape
key F2
key ctrl+a BackSpace Return
# Row 2's details: its failed steps, copied out of the panel.
key Down
copy_details 2
echo "$details" | grep -q "^#2 (sim:clock=stopped)" || fail "the details are not row 2's: $details"
echo "$details" | grep -Eq "^  RTC +不合格 +[0-9.]+ 秒 +クロックが停止しています" || fail "no failed RTC step in the details: $details"
echo "$details" | grep -Eq "^  バージョン +合格 " || fail "no version step in the details: $details"
key Escape
[ "$(records r.jsonl)" -eq 2 ] || fail "$(records r.jsonl) records, not two: a key started a row"

key alt+F4
within 10 ended "$app" || fail "Alt+F4 did not close the window"
app=""
saved=$(cat config/zeltest/bench-ports)
[ "$saved" = "$(printf -- '--ask-serial\nsim:card=never\nsim:clock=stopped\nsim\nsim')" ] ||
  fail "the setting saved: $saved"
if grep -v '^zeltest: ' zeltest.err | grep -q .; then fail "not in the program's name: $(cat zeltest.err)"; fi
echo "scan to start, a refused scan replaced by the next, Escape on the focused row, no start under a finished run's serial, a port kept from Space and refused empty, the details of a failed row"
