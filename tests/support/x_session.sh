# What the end-to-end scripts of the windows share: sourced (". FILE") by
# tests/ui/signal_e2e.sh and tests/bench_ui/bench_*_e2e.sh, which drive real
# windows on Xvfb with openbox and real key presses (xdotool).
#
# Each script runs twice: as started, it makes a scratch directory with a
# home of its own (enter_scratch_home) and runs itself again there on an X
# server of its own (rerun_on_x_server), where X_SESSION_INNER is 1; that
# run starts the window manager (start_x_session) and does the test.

# Gives the script, and everything it starts (the windows, Xvfb, openbox,
# the test programs), a home of its own in directory $1, never the user's:
# HOME and the XDG directories there, and no ZELTEST_* setting of the
# programs from outside (as support/isolated_home.h does for the test
# programs, which keep this one).
isolate_home() {
  for name in home data config cache state runtime; do
    mkdir -p "$1/$name"
  done
  chmod 700 "$1/runtime"
  export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache" \
    XDG_STATE_HOME="$1/state" XDG_RUNTIME_DIR="$1/runtime" ZEL_TEST_HOME="$1"
  for name in $(env | sed -n 's/^\(ZELTEST_[A-Za-z0-9_]*\)=.*/\1/p'); do
    case $name in
      ZELTEST_BENCH_SCREENSHOT | ZELTEST_BENCH_DETAILS_SCREENSHOT) ;;  # the tests' own
      *) unset "$name" ;;
    esac
  done
}

# Fails unless every tool named is installed (scripts/setup.sh installs them).
require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is not installed (run scripts/setup.sh)" >&2; exit 1; }
  done
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
within() {
  limit=$1
  shift
  waited=0
  until "$@"; do
    [ "$waited" -lt "$((limit * 10))" ] || return 1
    sleep 0.1
    waited=$((waited + 1))
  done
}
# Presses Alt+F4 on window $2 until program $1 ends, for up to $3 seconds.
# The last run hands back its end after its record, which shows nothing
# through the X server; a close before it is refused in the status line
# only, so it is pressed again.
close_until_ended() {
  close_tries=0
  until ended "$1"; do
    [ "$close_tries" -lt "$3" ] || return 1
    timeout 5 xdotool windowactivate --sync "$2" 2>/dev/null || true
    xdotool key alt+F4
    within 1 ended "$1" || true
    close_tries=$((close_tries + 1))
  done
}
# The records in results file $1 (0 while there is none).
records() { if [ -f "$1" ]; then grep -c . "$1" || true; else echo 0; fi; }
has_records() { [ "$(records "$1")" -ge "$2" ]; }
# The runs in records file $1 whose outcome is $2.
count() {
  python3 -c 'import json, sys
print(sum(json.loads(line)["outcome"] == sys.argv[2] for line in open(sys.argv[1]) if line.strip()))' "$1" "$2"
}
# Whether a window titled $1 is shown.
shown() { xdotool search --name "$1" >/dev/null 2>&1; }
# Whether the process $1 has ended.
ended() { ! kill -0 "$1" 2>/dev/null; }
# Starts openbox on the display in the background ($wm its process) and
# waits until it has started: it runs its start-up command then.
start_window_manager() {
  wm_ready="$(mktemp -u)"
  openbox --startup "touch $wm_ready" >/dev/null 2>&1 &
  wm=$!
  within 30 test -e "$wm_ready" || fail "openbox did not start"
  rm -f "$wm_ready"
}
# The lines of trace file $1 that contain $2 (0 while there is no file).
trace_lines() { if [ -f "$1" ]; then grep -c -F -- "$2" "$1" || true; else echo 0; fi; }
has_trace_lines() { [ "$(trace_lines "$1" "$2")" -ge "$3" ]; }
# A scratch directory ($work, removed at the exit) with a home of its own
# there for the script and all it starts.
enter_scratch_home() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  isolate_home "$work/test-home"
}
# Runs the script again in the scratch directory, given the sample TEST.TXT
# and TEST.BIN of directory $1, on an X server of its own with a screen of
# $2 (WIDTHxHEIGHT), with X_SESSION_INNER=1 and the arguments after; exits
# with its status.
rerun_on_x_server() {
  script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
  cp "$1/TEST.TXT" "$1/TEST.BIN" "$work/"
  screen=$2
  shift 2
  cd "$work"
  X_SESSION_INNER=1 xvfb-run -a -s "-screen 0 ${screen}x24" sh "$script" "$@"
  exit $?
}
# The second run's start: the window manager ($wm) started; at the exit
# the program it left running ($app, sent signal $1, TERM unless told) and
# the window manager are ended.
start_x_session() {
  wm=""
  app=""
  app_stop_signal=${1:-TERM}
  trap stop_x_session EXIT
  start_window_manager
}
stop_x_session() {
  [ -n "$app" ] && kill -"$app_stop_signal" "$app" 2>/dev/null
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  wait 2>/dev/null
}
# Gives the focus to the window titled $1, shown by now ($window its id).
focus_window() {
  window=$(xdotool search --name "$1" | head -n 1)
  timeout 5 xdotool windowactivate --sync "$window" 2>/dev/null || timeout 5 xdotool windowfocus --sync "$window"
}
