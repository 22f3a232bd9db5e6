#!/usr/bin/env bash
# Installs the Debian 12 packages that Stowline needs. Idempotent: only what
# is missing is installed.
#   bash scripts/install-deps.sh          building and running the program
#   bash scripts/install-deps.sh --tests  also what the test suite needs
#                                         (the Windows build and wine among it)
#   bash scripts/install-deps.sh --windows  what the Windows build needs
#                                           (scripts/build-windows.sh)
# STOWLINE_EXTRA_PACKAGES adds packages (the package and screenshot scripts).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev
  qt6-charts-dev libqt6opengl6-dev  # the readings plot; Charts' CMake files need OpenGL's
  fonts-dejavu-core fonts-liberation2
  libmosquitto-dev libmosquitto1 libssl-dev
)
# The Windows build: mingw-w64 with POSIX threads, GoogleTest's sources for
# the cross-built tests, wine to run them, NSIS for the installer.
windows_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev googletest wine wine64 nsis
  xvfb xauth openbox x11-utils  # the native window's tests: a display and a window manager
)
if [[ "${1:-}" == "--windows" ]]; then
  packages=(cmake ninja-build "${windows_packages[@]}")
fi
tests=0
if [[ "${1:-}" == "--tests" ]]; then
  tests=1
  # python3-pandas reads day files back, as the README shows; clang builds
  # the fuzz target; the fault tests need util-linux, procps and iproute2.
  packages+=(
    libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    xvfb xauth
    iproute2 util-linux procps
    python3 python3-pandas
    mosquitto mosquitto-clients openssl
    "${windows_packages[@]}"
  )
fi
if [[ "${STOWLINE_EXTRA_PACKAGES:-}" != "" ]]; then
  read -r -a extra <<<"$STOWLINE_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi
apt_env=(env DEBIAN_FRONTEND=noninteractive)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
updated=0
if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" "${apt_env[@]}" apt-get update -qq
  updated=1
  # The mosquitto package would start a system broker on port 1883 and enable
  # it at boot. The tests start brokers of their own on free ports; a system
  # broker is nothing they need and something they could reach by mistake, so
  # services are not started during the install, and the broker is disabled.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [[ " ${missing[*]} " == *" mosquitto "* && ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    made_policy=1
  fi
  status=0
  "${as_root[@]}" "${apt_env[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    status=$?
  if ((made_policy)); then
    "${as_root[@]}" rm -f "$policy"
  fi
  ((status == 0)) || exit "$status"
  if [[ " ${missing[*]} " == *" mosquitto "* ]]; then
    if [[ -d /run/systemd/system ]]; then
      "${as_root[@]}" systemctl disable --now mosquitto.service >/dev/null 2>&1 || true
    elif [[ -x /usr/sbin/update-rc.d ]]; then
      "${as_root[@]}" update-rc.d mosquitto disable >/dev/null 2>&1 || true
    fi
  fi
fi

# promtool checks the metrics text. It comes in Debian's prometheus package,
# whose installation would also start and enable a Prometheus server, so the
# package is unpacked into .cache/ instead, unless promtool is there already.
if ((tests)) && ! command -v promtool >/dev/null && [[ ! -x .cache/promtool/usr/bin/promtool ]]; then
  echo "Unpacking promtool from Debian's prometheus package into .cache/promtool"
  rm -rf .cache/promtool-download && mkdir -p .cache/promtool-download
  if ! (cd .cache/promtool-download && apt-get download -qq prometheus 2>/dev/null); then
    ((updated)) || "${as_root[@]}" "${apt_env[@]}" apt-get update -qq
    (cd .cache/promtool-download && apt-get download -qq prometheus)
  fi
  dpkg-deb -x .cache/promtool-download/prometheus_*.deb .cache/promtool-download/root
  mkdir -p .cache/promtool/usr/bin
  cp .cache/promtool-download/root/usr/bin/promtool .cache/promtool/usr/bin/
  rm -rf .cache/promtool-download
fi
