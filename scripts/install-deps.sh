#!/usr/bin/env bash
# Installs the Debian 12 packages that Stowline needs to build, run and test.
# Idempotent: only what is missing is installed. prometheus is there for its
# promtool, which checks the metrics text in the tests (the service it brings
# is not needed). python3-pandas reads day files back in the tests, as the
# README shows.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core fonts-liberation2
  iproute2 util-linux procps
  prometheus
  python3 python3-pandas
)
if [[ "${STOWLINE_EXTRA_PACKAGES:-}" != "" ]]; then
  read -r -a extra <<<"$STOWLINE_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
