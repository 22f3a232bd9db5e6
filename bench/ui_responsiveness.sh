#!/usr/bin/env bash
# Responsiveness of the window under load: Stowline under xvfb-run with the
# Debug page shown, the gateway simulator pushing about 1,000 frames/s from 99
# gateways. A 16 ms timer in the program measures its own lateness (started by
# STOWLINE_BENCH_REPORT, which also times the frame handling and the Debug
# page's part of it). Afterwards every frame sent must be in the day files.
#   bash bench/ui_responsiveness.sh [SECONDS]       (default 30)
# STOWLINE_BUILD_DIR picks the build folder (default: build-bench, Release).
set -euo pipefail
cd "$(dirname "$0")/.."
STOWLINE_EXTRA_PACKAGES="xdotool" bash scripts/install-deps.sh
seconds=${1:-30}
build=${STOWLINE_BUILD_DIR:-build-bench}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target stowline stowline_images stowline-gateway >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source scripts/program-copy.sh
stowline_program_copy "$build/stowline" "$work" 1

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
work=$1 port=$2 seconds=$3
export XDG_CONFIG_HOME=$work/config
STOWLINE_BENCH_REPORT=$work/report.txt "$work/prog/stowline" &
prog=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Stowline$' | head -1)
sleep 1
eval "$(xdotool getwindowgeometry --shell "$wid")"
bx=$(( WIDTH * 4 / 447 )); by=$(( HEIGHT * 8 / 389 ))
xdotool mousemove --window "$wid" $(( 16 * bx )) $(( 84 * by / 8 + by * 6 / 7 )) click 1
sleep 1
# 99 gateways x 10.6 frames/s: about 1,000 frames/s once all are connected
# (the connects spread over 3 s, for the backlog of 5).
"$work/prog/stowline-gateway" -n 99 -f 0 -r 10.6 -d "$seconds" --ramp 3000 --replies auto -q \
  "127.0.0.1:$port" >"$work/sim.log" 2>&1 || true
sleep 2   # the last frames land, the report is rewritten
cat "$work/report.txt" >"$work/report.final"
kill "$prog" 2>/dev/null || true
wait "$prog" 2>/dev/null || true
INNER

xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/inner.sh" "$work" "$port" "$seconds"
echo "== simulator"; cat "$work/sim.log"
echo "== window (16 ms timer lateness, frame handling)"; cat "$work/report.final"
sent=$(sed -n 's/.*frames sent \([0-9]*\).*/\1/p' "$work/sim.log")
bad=$(sed -n 's/.*frames sent [0-9]* (\([0-9]*\) with a bad checksum.*/\1/p' "$work/sim.log")
lines=$(find "$work/data" -name '*.csv' -exec cat {} + | wc -l)
echo "== recorded: $lines lines for $sent frames sent ($bad bad), expected $(( (sent - bad) * 2 ))"
