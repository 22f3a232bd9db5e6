#!/usr/bin/env bash
# The Windows tests: the programs and the tests cross-built, then run by
# ctest through wine64 in a fresh wine prefix of their own. The tests use
# loopback only; where the system allows, they run in a network namespace
# that holds nothing but lo.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ "${1:-}" != "--inside" ]]; then
  bash scripts/build-windows.sh --tests
fi
cd build-windows
export WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
run() {
  # A fresh prefix each run, made before the tests so that none pays for it.
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
  "$wineserver" -w
  status=0
  ctest --output-on-failure -j"$(nproc)" || status=$?
  "$wineserver" -k 2>/dev/null || true
  return "$status"
}
if [[ "${STOWLINE_WINDOWS_NETNS:-}" != "inside" ]] && unshare --net true 2>/dev/null; then
  STOWLINE_WINDOWS_NETNS=inside exec unshare --net bash -c \
    "ip link set lo up && bash '$PWD/../tests/windows/run.sh' --inside"
fi
run
