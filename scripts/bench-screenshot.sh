#!/bin/sh
# Makes docs/bench-window.png and docs/bench-details.png, the README's
# pictures of the bench window: the window test that ends runs every way
# (passes, failures, an abort, a port that did not open, one run still
# going) and the one that opens the details of a failed row draw it under
# a real X server (Xvfb) with a window manager (openbox), and keep what
# the screen shows of it. Needs a build in build/ (scripts/build.sh).
set -eu
cd "$(dirname "$0")/.."
out="$(pwd)/docs/bench-window.png"
details="$(pwd)/docs/bench-details.png"
scripts/setup.sh
[ -x build/zel_bench_ui_tests ] || BUILD_DIR=build scripts/build.sh
xvfb-run -a -s "-screen 0 1400x700x24" sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  env QT_QPA_PLATFORM=xcb ZELTEST_BENCH_SCREENSHOT="$1" build/zel_bench_ui_tests resultCellsAreDrawnInTheirColours
  status=$?
  env QT_QPA_PLATFORM=xcb ZELTEST_BENCH_DETAILS_SCREENSHOT="$2" build/zel_bench_ui_tests \
    theDetailsOfAFailedRowShowItsStepsAndReasons_ByKeyOrClick || status=$?
  kill $wm
  wait $wm 2>/dev/null
  exit $status' sh "$out" "$details"
echo "bench-screenshot: $out $details"
