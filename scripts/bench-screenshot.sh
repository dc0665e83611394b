#!/bin/sh
# Makes docs/bench-window.png, the README's picture of the bench window:
# the window test that ends runs every way (passes, failures, an abort, a
# port that did not open, one run still going) draws it under a real X
# server (Xvfb) with a window manager (openbox), and keeps what the screen
# shows of it. Needs a build in build/ (scripts/build.sh).
set -eu
cd "$(dirname "$0")/.."
out="$(pwd)/docs/bench-window.png"
scripts/setup.sh
[ -x build/zel_bench_ui_tests ] || BUILD_DIR=build scripts/build.sh
xvfb-run -a -s "-screen 0 1400x700x24" sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  env QT_QPA_PLATFORM=xcb ZELTEST_BENCH_SCREENSHOT="$1" build/zel_bench_ui_tests resultCellsAreDrawnInTheirColours
  status=$?
  kill $wm
  wait $wm 2>/dev/null
  exit $status' sh "$out"
echo "bench-screenshot: $out"
