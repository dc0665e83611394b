#!/bin/sh
# The station's rules in the bench window, end to end, as an operator meets
# them: a unit passed before (by zeltest-cli, into the station's store) is
# scanned into a row of zeltest --bench under refuse_passed, on a real X
# server (Xvfb) with a window manager (openbox), driven by real key presses
# through the X server (xdotool). The row is refused without a run and the
# dialog asks why the unit is tested again; Escape leaves it refused, no
# record; Return on the row asks again, a reason typed and Return start it,
# and its record keeps the reason. The store counts the two refusals.
#
# usage: bench_retest_e2e.sh ZELTEST ZELTEST_CLI ZELTEST_RESULTS SAMPLES_DIR
# Fails when Xvfb, openbox or xdotool is missing: scripts/setup.sh installs them.
set -eu

absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
zeltest=$(absolute "$1")
cli=$(absolute "$2")
results=$(absolute "$3")
samples=$(absolute "$4")
. "$(cd "$(dirname "$0")" && pwd)/../support/x_session.sh"
require_tools xvfb-run openbox xdotool

if [ "${X_SESSION_INNER:-}" != 1 ]; then
  enter_scratch_home
  rerun_on_x_server "$samples" 1280x1024 "$zeltest" "$cli" "$results" "$samples"
fi

title="ZEL テストプログラム — ベンチ"
unit="sim:card=after:3,format-delay=0"  # passes within about 8 s
export ZELTEST_STORE="$PWD/store.sqlite3"
printf 'refuse_passed = true\n' >station.toml
export ZELTEST_RULES="$PWD/station.toml"

# The unit passes once, at this station.
"$cli" --serial ZX-1 "$unit" >cli.out 2>&1 || fail "the first run did not pass: $(cat cli.out)"

# The reasons kept in the records of file $1, one a line.
reasons() {
  python3 -c 'import json, sys
for line in open(sys.argv[1]):
    if line.strip(): print(json.loads(line)["retest_reason"])' "$1"
}
dialog_shown() { shown "再試験 — #1 ZX-1"; }
key() { xdotool key --delay 60 "$@"; }

start_x_session

ZELTEST_RESULTS=r.jsonl QT_QPA_PLATFORM=xcb "$zeltest" --bench --ask-serial --workdir-per-port w "$unit" 2>>zeltest.err &
app=$!
within 20 shown "$title" || fail "the bench window did not appear: $(cat zeltest.err)"
focus_window "$title"

# The scan of a unit that passed: refused, and asked why it is tested again.
xdotool type --delay 40 "ZX-1"
key Return
within 20 dialog_shown || fail "no dialog asked for the reason of a retest: $(cat zeltest.err)"
grep -q "refused by the station's rules (refuse_passed): ZX-1 passed at " zeltest.err ||
  fail "the refusal was not said: $(cat zeltest.err)"
# Escape: no reason, no run.
key Escape
within 10 sh -c '! xdotool search --name "再試験 — #1 ZX-1" >/dev/null 2>&1' || fail "Escape did not close the dialog"
[ "$(records r.jsonl)" -eq 0 ] || fail "a refused unit made a record"
# The field keeps the unit refused: Return asks again; a reason starts it.
timeout 5 xdotool windowactivate --sync "$window" 2>/dev/null || true
key Return
within 20 dialog_shown || fail "Return on the refused row did not ask again"
xdotool type --delay 40 "contact pins cleaned"
key Return
within 30 has_records r.jsonl 1 || fail "the retest did not run: $(cat zeltest.err)"
[ "$(count r.jsonl passed)" -eq 1 ] || fail "the retest did not pass: $(cat r.jsonl)"
[ "$(reasons r.jsonl)" = "contact pins cleaned" ] || fail "the record's retest reason: $(reasons r.jsonl)"
"$results" status | grep -q "^unit events: 2 (repairs and refusals)" ||
  fail "the store does not count the two refusals: $("$results" status)"

close_until_ended "$app" "$window" 10 || fail "Alt+F4 did not close the window"
app=""
echo "a passed unit refused in the bench, the retest's reason asked in a dialog with real keys, Escape refusing it, a reason kept in the record"
