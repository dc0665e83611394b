#!/bin/sh
# Runs a command on the current X display under a window manager (openbox),
# as a window meets it on a desktop: framed, placed and activated by it.
# CI runs the window tests so under Xvfb:
#
#   xvfb-run -a -s "-screen 0 1280x1024x24" scripts/with-window-manager.sh COMMAND...
set -eu
[ "$#" -gt 0 ] || { echo "usage: with-window-manager.sh COMMAND..." >&2; exit 2; }
ready="$(mktemp -u)"
openbox --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; rm -f "$ready"' EXIT INT TERM
for _ in $(seq 300); do [ -e "$ready" ] && break; sleep 0.1; done
[ -e "$ready" ] || { echo "with-window-manager: openbox did not start" >&2; exit 1; }
status=0
"$@" || status=$?
exit "$status"
