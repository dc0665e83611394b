#!/bin/sh
# Builds the Debian package: installs what is missing, builds the programs in
# build-package/ (or $BUILD_DIR) with Debian's build flags and without the
# tests, and runs CPack. Prints the path of the .deb on its last line.
#
#   scripts/package.sh && sudo apt install ./build-package/zeltest_*.deb
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
BUILD_DIR="${BUILD_DIR:-build-package}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac

# Debian's hardening flags, as a package built by dpkg-buildpackage gets them.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
# The build's progress on standard error, so that the last line of standard
# output stays the package's path.
echo "package: building in $BUILD_DIR" >&2
BUILD_DIR="$BUILD_DIR" BUILD_TYPE=None "$ROOT/scripts/build.sh" -DZEL_BUILD_TESTS=OFF >&2

cd "$BUILD_DIR"
rm -f zeltest_*.deb
echo "package: packing" >&2
cpack -G DEB >&2
ls "$BUILD_DIR"/zeltest_*.deb
