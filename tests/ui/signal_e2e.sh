#!/bin/sh
# Both windows on a signal, as a desktop logout (SIGTERM) or Ctrl+C in the
# starting terminal (SIGINT) meets them: with runs going, the first signal
# aborts every run, each keeps its record, and the window closes (exit 0);
# a second signal ends the program at once (128 + the signal's number).
# Real windows on Xvfb with openbox, started by real key presses (xdotool),
# on built-in simulated units in real time.
#
# usage: signal_e2e.sh ZELTEST SAMPLES_DIR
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

# What a failed check leaves running is killed: a program stopped, or one
# that takes TERM as the start of its abort, would not end by it.
start_x_session KILL

# Starts `$3...` (a window titled $1), presses `key` in it, and waits until
# `$runs` runs are under way: their traces have the unit's version asked.
start() {
  title=$1
  key=$2
  runs=$3
  shift 3
  rm -f trace.txt
  ZELTEST_TRACE=trace.txt QT_QPA_PLATFORM=xcb "$@" 2>>zeltest.err &
  app=$!
  within 20 shown "$title" || fail "the window '$title' did not appear"
  focus_window "$title"
  xdotool key "$key"
  within 20 has_trace_lines trace.txt "|VERSION.|" "$runs" || fail "the runs did not begin"
}
# Waits for the program to end by itself within $1 seconds; its status.
status_within() {
  within "$1" ended "$app" || fail "the program did not end within $1 s of the signal"
  set +e
  wait "$app"
  status=$?
  set -e
  app=""
}

# The one-unit window, SIGTERM during its run.
ZELTEST_COM1=sim ZELTEST_RESULTS=one.jsonl start "ZEL テストプログラム" Return 1 "$zeltest"
kill -TERM "$app"
status_within 10
[ "$status" -eq 0 ] || fail "the one-unit window ended with $status after SIGTERM, not 0"
[ "$(records one.jsonl)" -eq 1 ] || fail "the one-unit window kept $(records one.jsonl) records, not 1"
[ "$(count one.jsonl aborted)" -eq 1 ] || fail "the one-unit window's run was not aborted: $(cat one.jsonl)"

# The bench window, SIGINT during four runs: every row's record kept.
ZELTEST_RESULTS=bench.jsonl start "ZEL テストプログラム — ベンチ" F5 4 \
  "$zeltest" --bench --workdir-per-port w sim sim sim sim
kill -INT "$app"
status_within 10
[ "$status" -eq 0 ] || fail "the bench window ended with $status after SIGINT, not 0"
[ "$(records bench.jsonl)" -eq 4 ] || fail "the bench window kept $(records bench.jsonl) records, not 4"
[ "$(count bench.jsonl aborted)" -eq 4 ] || fail "not every bench run was aborted: $(cat bench.jsonl)"

# A second signal does not wait for the runs. Both are sent while the
# program is stopped, so that they come at once (two of the same kind
# would merge into one).
ZELTEST_RESULTS=twice.jsonl start "ZEL テストプログラム — ベンチ" F5 2 \
  "$zeltest" --bench --workdir-per-port w2 sim sim
kill -STOP "$app"
kill -TERM "$app"
kill -INT "$app"
kill -CONT "$app"
status_within 3
# Whichever of the two is taken second gives the status.
[ "$status" -eq 130 ] || [ "$status" -eq 143 ] || fail "a second signal ended the bench with $status, not 128 + its number"
echo "passed"
