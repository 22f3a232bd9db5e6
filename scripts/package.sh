#!/usr/bin/env bash
# Installs what is missing, builds Stowline for release with Debian's
# hardening flags and writes the Debian package
# build-package/stowline_<version>_amd64.deb, which lintian then checks (an
# error fails the script). Prints the package's path last.
#   bash scripts/package.sh
# STOWLINE_JOBS sets the build's parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
STOWLINE_EXTRA_PACKAGES="dpkg-dev lintian" bash scripts/install-deps.sh

build=build-package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CXXFLAGS_MAINT_STRIP=-g  # the package's binaries are stripped anyway
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF \
  -DSTOWLINE_BENCH=OFF -DSTOWLINE_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"${STOWLINE_JOBS:-$(nproc)}"
rm -f "$build"/stowline_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/stowline_*_amd64.deb)
lintian --fail-on error --display-info "$deb"
echo "$deb"
