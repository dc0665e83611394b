#!/bin/sh
# Sets up, builds and runs the benchmark (benchmark/): how long a run takes next
# to what the serial line, the unit and the sequence's own waits allow, and
# what it costs in processor time and memory, as a table. About 30 minutes;
# arguments go to zelbench:
#
#   scripts/benchmark.sh                    the whole table, medians of 3 runs
#   scripts/benchmark.sh --quick            smaller files, one run: about 6 minutes
#   scripts/benchmark.sh --sections 1,3     some of the sections (--repeat N: runs)
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" >/dev/null
BUILD_DIR="${BUILD_DIR:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
exec "$BUILD_DIR/zelbench" "$@"
