#!/bin/sh
# Sets up, builds and runs the whole test suite. Exit status 0 when all pass.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh "$@"
cd "${BUILD_DIR:-build}"
# Every test program works in a home of its own (tests/support/isolated_home.h).
# Should one ever not, what it leaves goes to the build's own directories,
# not the user's; .ci/run checks that they stay empty.
XDG_DATA_HOME="$(pwd)/test-home/data"
XDG_CONFIG_HOME="$(pwd)/test-home/config"
XDG_CACHE_HOME="$(pwd)/test-home/cache"
XDG_STATE_HOME="$(pwd)/test-home/state"
rm -rf test-home
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
export XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 600
