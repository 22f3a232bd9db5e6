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
  # wine links the account's Documents, Desktop and the like to the host's
  # home: folders of the prefix instead, so that no test writes outside it.
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then
      rm "$link" && mkdir "$link"
    fi
  done
  start_display
  status=0
  ctest --output-on-failure -j"$(nproc)" || status=$?
  "$wineserver" -k 2>/dev/null || true
  return "$status"
}
# The native window's tests need a display: Xvfb on one it picks itself, and
# openbox on it (without a window manager wine waits 2 s for every window
# that closes).
start_display() {
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "$!")
  read -r xvfb <&3
  read -r display <&3
  export DISPLAY=:$display
  openbox >/dev/null 2>&1 &
  openbox_pid=$!
  trap 'kill "$openbox_pid" "$xvfb" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}
if [[ "${STOWLINE_WINDOWS_NETNS:-}" != "inside" ]] && unshare --net true 2>/dev/null; then
  STOWLINE_WINDOWS_NETNS=inside exec unshare --net bash -c \
    "ip link set lo up && bash '$PWD/../tests/windows/run.sh' --inside"
fi
run
