#!/bin/sh
# Builds the fuzzer (fuzz/) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (or $BUILD_DIR) and runs it for
# SECONDS (default 60) from the seeds in fuzz/corpus/seeds, growing its own
# corpus in build-fuzz/corpus. Extra arguments go to libFuzzer. At the end it
# prints the fuzzer's figures, the coverage of src/comm and how far the
# corpus's runs got in each transport. A run that broke a rule leaves its
# input in build-fuzz/artifacts/; `build-fuzz/zel_run_fuzzer FILE` replays it.
set -eu
cd "$(dirname "$0")/.."
DURATION="${1:-60}"
[ "$#" -gt 0 ] && shift
BUILD_DIR="${BUILD_DIR:-build-fuzz}"

scripts/setup.sh
cmake -S . -B "$BUILD_DIR" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEL_FUZZ=ON -DZEL_SANITIZE=address,undefined -DZEL_BUILD_GUI=OFF -DZEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target zel_run_fuzzer zel_fuzz_replay

mkdir -p "$BUILD_DIR/corpus" "$BUILD_DIR/artifacts"
LOG="$BUILD_DIR/fuzz.log"
status=0
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
"$BUILD_DIR/zel_run_fuzzer" -max_total_time="$DURATION" -timeout=120 -print_final_stats=1 -print_coverage=1 \
  -artifact_prefix="$BUILD_DIR/artifacts/" "$@" "$BUILD_DIR/corpus" fuzz/corpus/seeds >"$LOG" 2>&1 || status=$?

if [ "$status" -ne 0 ]; then
  grep -v -E '^(COVERED_FUNC|UNCOVERED_FUNC|  UNCOVERED_PC)' "$LOG" | tail -60 >&2
  echo "fuzz: the fuzzer stopped with status $status; the input is in $BUILD_DIR/artifacts/ (full log: $LOG)" >&2
  exit 1
fi

echo "== fuzzer"
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$LOG"
grep -E '^#[0-9]+[[:space:]]+DONE' "$LOG" | tail -1
echo "== coverage of src/comm: edges, sanitizer checks included (scripts/fuzz_coverage.sh counts lines)"
awk '
  /^(COVERED|UNCOVERED)_FUNC:/ && /\/src\/comm\// {
    split($5, e, "/"); covered += e[1]; total += e[2]; functions++
    if ($1 == "COVERED_FUNC:") seen++
  }
  END { if (total > 0) printf "%d of %d edges (%.0f%%), %d of %d functions\n", covered, total, 100 * covered / total, seen, functions }
' "$LOG"
echo "== how far the corpus's runs got"
ASAN_OPTIONS="detect_leaks=1" "$BUILD_DIR/zel_fuzz_replay" --summary "$BUILD_DIR/corpus" fuzz/corpus/seeds
