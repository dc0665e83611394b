#!/bin/sh
# Checks the Debian package as a user gets it (CI runs this after
# scripts/package.sh): unpacks it into a temporary root with dpkg -x, runs
# every program's --version and a whole zeltest-cli run against the
# simulated unit from there, validates the desktop entry (the window and
# its bench action) and the user service zeltest-sync, starts the window
# with the entry's command and a key press and the bench window with its
# action's command and F5 (scripts/check-desktop-run.sh), and runs
# lintian, which must find no error.
#
#   scripts/check-package.sh [PACKAGE.deb]    default: build-package/zeltest_*.deb
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DEB="${1:-$(ls "$ROOT"/build-package/zeltest_*.deb 2>/dev/null | tail -n 1)}"
if [ -z "$DEB" ] || [ ! -f "$DEB" ]; then
  echo "check-package: no package; scripts/package.sh builds it" >&2
  exit 1
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT INT TERM
passed=0
failed=0
check() {  # NAME COMMAND...: runs the command, counts and reports the result
  name="$1"
  shift
  if "$@" >"$WORK/out" 2>&1; then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    echo "FAILED  $name"
    sed 's/^/        /' "$WORK/out"
  fi
}

echo "check-package: $DEB"
dpkg -x "$DEB" "$WORK/root"
BIN="$WORK/root/usr/bin"
VERSION="$(dpkg-deb -f "$DEB" Version)"
VERSION="${VERSION%-*}"

for program in zeltest zeltest-cli zelsim; do
  check "$program --version says $VERSION" sh -c "[ \"\$('$BIN/$program' --version)\" = '$program $VERSION' ]"
done

mkdir "$WORK/run"
cp "$ROOT/samples/TEST.TXT" "$ROOT/samples/TEST.BIN" "$WORK/run/"
sim_run() (
  cd "$WORK/run"
  "$BIN/zeltest-cli" sim >"$WORK/run.out" 2>&1 || { cat "$WORK/run.out"; exit 1; }
  [ "$(tail -n 1 "$WORK/run.out")" = "status: 完了" ] || { cat "$WORK/run.out"; exit 1; }
  cmp TEST.BIN 'TEST.BIN.$$$'
)
check "zeltest-cli sim ends with 完了" sim_run

check "the desktop entry validates" desktop-file-validate "$WORK/root/usr/share/applications/zeltest.desktop"
check "the sample TEST.TXT and TEST.BIN are there" sh -c "
  cmp '$ROOT/samples/TEST.TXT' '$WORK/root/usr/share/zeltest/samples/TEST.TXT' &&
  cmp '$ROOT/samples/TEST.BIN' '$WORK/root/usr/share/zeltest/samples/TEST.BIN'"
check "the desktop entry's command passes a run with a key press" "$ROOT/scripts/check-desktop-run.sh" "$WORK/root/usr"
check "the desktop entry's bench action passes four runs with F5" "$ROOT/scripts/check-desktop-run.sh" "$WORK/root/usr" bench
check "the icons and the manual pages are there" sh -c "
  test -s '$WORK/root/usr/share/icons/hicolor/scalable/apps/zeltest.svg' &&
  test -s '$WORK/root/usr/share/icons/hicolor/48x48/apps/zeltest.png' &&
  for page in zeltest zeltest-cli zelsim zeltest-results; do
    man -l '$WORK/root/usr/share/man/man1/'\$page.1.gz >/dev/null || exit 1
  done"
# The user service as systemd reads it (systemd-analyze verify: its keys,
# its command there and executable, its manual page), with the unpacked
# program in the place of /usr/bin's.
check "the user service zeltest-sync is a valid unit that runs zeltest-results sync --follow" sh -c "
  unit='$WORK/root/usr/lib/systemd/user/zeltest-sync.service'
  grep -qx 'ExecStart=/usr/bin/zeltest-results sync --follow' \"\$unit\" || exit 1
  mkdir -p '$WORK/unit' '$WORK/runtime' && chmod 700 '$WORK/runtime' &&
  sed 's#/usr/bin/zeltest-results#$BIN/zeltest-results#' \"\$unit\" >'$WORK/unit/zeltest-sync.service' &&
  XDG_RUNTIME_DIR='$WORK/runtime' MANPATH='$WORK/root/usr/share/man' \
    systemd-analyze verify --user '$WORK/unit/zeltest-sync.service'"
check "the package depends on Debian's Qt, its platform plugins and translations, and a Japanese font" sh -c "
  dpkg-deb -f '$DEB' Depends | grep -q 'libqt6widgets6' &&
  dpkg-deb -f '$DEB' Depends | grep -q 'qt6-qpa-plugins' &&
  dpkg-deb -f '$DEB' Depends | grep -q 'qt6-translations-l10n' &&
  dpkg-deb -f '$DEB' Depends | grep -q 'fonts-ipafont-gothic'"
check "lintian finds no error" lintian --fail-on error --display-info "$DEB"
# What lintian said, errors or not.
grep -v 'running with root privileges' "$WORK/out" | sed 's/^/lintian: /' || true

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
