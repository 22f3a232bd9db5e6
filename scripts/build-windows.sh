#!/usr/bin/env bash
# Cross-builds Stowline for 64-bit Windows on Debian: installs what is
# missing (scripts/install-deps.sh --windows), builds the programs into
# build-windows/stowline/ (stowline.exe, stowline-cli.exe, stowline-gateway.exe
# and the images, statically linked and stripped; their symbols in
# build-windows/debug/) and the installer build-windows/Stowline-<version>-setup.exe.
#   bash scripts/build-windows.sh          programs and installer
#   bash scripts/build-windows.sh --tests  also the tests (tests/windows/run.sh runs them)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows
tests=OFF
if [[ "${1:-}" == "--tests" ]]; then
  tests=ON
fi
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=$tests >/dev/null
cmake --build build-windows -j"$(nproc)"
echo "Programs: build-windows/stowline/"
ls build-windows/Stowline-*-setup.exe
