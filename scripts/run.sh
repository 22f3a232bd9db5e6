#!/usr/bin/env bash
# Installs what is missing, builds Stowline and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "No display found: Stowline runs without a window (offscreen) and keeps collecting readings."
  export QT_QPA_PLATFORM=offscreen
fi
exec build/stowline/stowline
