#!/bin/sh
# The bench window end to end, as an operator at a bench meets it: zeltest
# --bench with four built-in simulated units in real time, on a real X
# server (Xvfb) with a window manager (openbox), driven by real key presses
# through the X server (xdotool): F5 starts all four, Alt+F4 during the
# runs is refused, four records come (two passed, two failed), and Alt+F4
# closes the window once the runs are over. Then the same with Shift+F5
# once the first unit has failed: four records, the three still running
# aborted.
#
# usage: bench_window_e2e.sh ZELTEST SAMPLES_DIR
# Fails when Xvfb, openbox or xdotool is missing: scripts/setup.sh installs them.
set -eu

zeltest=$1
samples=$2
. "$(cd "$(dirname "$0")" && pwd)/../support/x_session.sh"
require_tools xvfb-run openbox xdotool

if [ "${X_SESSION_INNER:-}" != 1 ]; then
  enter_scratch_home
  rerun_on_x_server "$samples" 1400x700 "$zeltest" "$samples"
fi

title="ZEL テストプログラム — ベンチ"
window_shown() { shown "$title"; }

start_x_session

# Opens the bench on the four units and presses F5; with `$2` (abort),
# Shift+F5 once the unit whose card is in already has failed. Alt+F4
# during the runs must not close it.
scenario() {
  results=$1
  trace=$results.trace
  ZELTEST_RESULTS=$results ZELTEST_TRACE=$trace QT_QPA_PLATFORM=xcb "$zeltest" --bench --workdir-per-port w \
    sim sim:card=in sim:clock=stopped sim 2>>zeltest.err &
  app=$!
  within 20 window_shown || fail "the bench window did not appear"
  focus_window "$title"
  xdotool key F5
  within 20 has_trace_lines "$trace" "|VERSION.|" 4 || fail "the four runs did not begin"
  xdotool key alt+F4
  # A refusal changes nothing that can be waited for: the window is given
  # half a second to close, and must not.
  sleep 0.5
  ended "$app" && fail "Alt+F4 closed the window during the runs"
  window_shown || fail "the window went during the runs"
  if [ -n "${2:-}" ]; then
    within 20 has_records "$results" 1 || fail "the unit whose card was in did not fail"
    xdotool key shift+F5
  fi
  within 90 has_records "$results" 4 || fail "$(records "$results") records after 90 s, not four"
  close_until_ended "$app" "$window" 10 || fail "Alt+F4 did not close the window after the runs"
  app=""
}

scenario all.jsonl
[ "$(records all.jsonl)" -eq 4 ] || fail "$(records all.jsonl) records, not four"
[ "$(count all.jsonl passed)" -eq 2 ] || fail "passed: $(count all.jsonl passed) of four, not two"
[ "$(count all.jsonl failed)" -eq 2 ] || fail "failed: $(count all.jsonl failed) of four, not two"
echo "F5: four records, two passed, two failed; Alt+F4 refused during the runs"

scenario aborted.jsonl abort
[ "$(records aborted.jsonl)" -eq 4 ] || fail "$(records aborted.jsonl) records, not four"
[ "$(count aborted.jsonl aborted)" -eq 3 ] || fail "aborted: $(count aborted.jsonl aborted) of four, not three"
[ "$(count aborted.jsonl failed)" -eq 1 ] || fail "failed: $(count aborted.jsonl failed), not the one with the card in"
echo "Shift+F5 after the first failure: four records, three aborted"
