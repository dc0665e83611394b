#!/bin/sh
# Sets up, builds and runs the whole test suite. Exit status 0 when all pass.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh "$@"
cd "${BUILD_DIR:-build}"
# The programs keep what runs leave (failed runs' traces, the results store)
# in the user's data directory: the tests' go to one of the build's own.
XDG_DATA_HOME="$(pwd)/test-home/data"
XDG_CONFIG_HOME="$(pwd)/test-home/config"
rm -rf test-home
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
export XDG_DATA_HOME XDG_CONFIG_HOME
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 600
