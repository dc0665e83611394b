#!/bin/sh
# Installs what building, running and testing need, from Debian's packages.
# Does nothing when everything is there already.
set -eu

PACKAGES="build-essential cmake pkg-config libgtest-dev qt6-base-dev qt6-qpa-plugins \
nlohmann-json3-dev libudev-dev ser2net clang libclang-rt-14-dev llvm \
desktop-file-utils lintian fakeroot dpkg-dev python3 librsvg2-bin \
xvfb xauth openbox xdotool xclip fonts-ipafont-gothic \
libsqlite3-dev sqlite3 libpq-dev postgresql chromium libjs-chart.js poppler-utils \
libcanberra-dev sound-theme-freedesktop systemd qt6-translations-l10n libtomlplusplus-dev"

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "setup: missing packages:$missing (run this script as root to install them)" >&2
  exit 1
fi
echo "setup: installing$missing" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
