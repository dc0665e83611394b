#!/bin/sh
# Line coverage of src/comm by a fuzz corpus: builds the replay tool with
# clang's source-based coverage into build-fuzz-cov/ (or $BUILD_DIR), runs
# every input of the given folders (default: the corpus scripts/fuzz.sh grew
# in build-fuzz/corpus, and the seeds) as whole runs, and prints llvm-cov's
# report for src/comm: lines, functions, regions and branches per file.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-fuzz-cov}"
[ "$#" -eq 0 ] && set -- build-fuzz/corpus fuzz/corpus/seeds

scripts/setup.sh
cmake -S . -B "$BUILD_DIR" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DZEL_BUILD_GUI=OFF \
  -DZEL_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target zel_fuzz_replay >/dev/null

rm -f "$BUILD_DIR"/replay-*.profraw
LLVM_PROFILE_FILE="$BUILD_DIR/replay-%p.profraw" "$BUILD_DIR/zel_fuzz_replay" --summary "$@" ||
  echo "fuzz_coverage: some inputs broke a rule (see above)" >&2
llvm-profdata merge -sparse -o "$BUILD_DIR/replay.profdata" "$BUILD_DIR"/replay-*.profraw
llvm-cov report "$BUILD_DIR/zel_fuzz_replay" -instr-profile="$BUILD_DIR/replay.profdata" \
  "$(pwd)/src/comm" | sed "s|$(pwd)/||"
