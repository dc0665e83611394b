#!/bin/sh
# Sets up, builds and runs the tool.
#
#   scripts/run.sh                      the window, COM1 wired to the simulated unit
#                                       (without a display: zeltest-cli sim)
#   scripts/run.sh [--zel7t] PORT       zeltest-cli on PORT (COM1..COM9, a device path, sim[:OPTIONS])
#   scripts/run.sh --window             the window with the real COM1..COM9
#
# The run reads TEST.TXT and TEST.BIN from $ZELTEST_WORKDIR (default build/demo,
# filled with the sample files when they are missing) and writes the read-back
# copies there.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
# The build's progress on standard error: a first build takes minutes.
echo "run: building in $ROOT/build" >&2
"$ROOT/scripts/build.sh" >&2

WORKDIR="${ZELTEST_WORKDIR:-$ROOT/build/demo}"
mkdir -p "$WORKDIR"
for file in TEST.TXT TEST.BIN; do
  [ -e "$WORKDIR/$file" ] || cp "$ROOT/samples/$file" "$WORKDIR/$file"
done
cd "$WORKDIR"

have_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }

if [ "$#" -eq 0 ]; then
  if have_display && [ -x "$ROOT/build/zeltest" ]; then
    echo "run: the window, with COM1 wired to the simulated unit (in $WORKDIR)" >&2
    ZELTEST_COM1="${ZELTEST_COM1:-sim}" exec "$ROOT/build/zeltest"
  fi
  echo "run: no display; zeltest-cli on the simulated unit (in $WORKDIR)" >&2
  exec "$ROOT/build/zeltest-cli" sim
fi
if [ "$1" = "--window" ]; then
  exec "$ROOT/build/zeltest"
fi
exec "$ROOT/build/zeltest-cli" "$@"
