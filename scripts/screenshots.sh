#!/usr/bin/env bash
# Starts Stowline under xvfb-run with the gateway simulator feeding it and saves
# a PNG of each page, and of the about box, into the folder given
# (default: <build>/screenshots).
#   bash scripts/screenshots.sh [OUTPUT_FOLDER]
# STOWLINE_BUILD_DIR picks the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
STOWLINE_EXTRA_PACKAGES="xdotool imagemagick" bash scripts/install-deps.sh

build=${STOWLINE_BUILD_DIR:-build}
out=$(realpath -m "${1:-$build/screenshots}")
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target stowline stowline_images stowline-gateway
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source scripts/program-copy.sh
stowline_program_copy "$build/stowline" "$work" 0

cat >"$work/inner.sh" <<'EOF'
set -euo pipefail
work=$1 out=$2 port=$3
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export XDG_CONFIG_HOME=$work/config   # the check box must not touch the real autostart

"$work/prog/stowline" &
prog=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Stowline$' | head -1)
sleep 1

# Four gateways, four frames a second each, for as long as the shots take.
"$work/prog/stowline-gateway" -n 4 -f 0 -r 4 -d 30 --ramp 400 -q "127.0.0.1:$port" \
  >"$work/sim.log" 2>&1 &
sim=$!
sleep 3

shot() { import -window "$1" "$out/$2"; echo "saved $out/$2"; }
shot "$wid" page-saveoption.png

# The Debug tab, by a click on it. Its place follows the dialog font: the
# window is 447 x 389 dialog units and the tab row starts at 7,84.
eval "$(xdotool getwindowgeometry --shell "$wid")"
bx=$(( WIDTH * 4 / 447 )); by=$(( HEIGHT * 8 / 389 ))
xdotool mousemove --window "$wid" $(( 16 * bx )) $(( 84 * by / 8 + by * 6 / 7 )) click 1
sleep 3
shot "$wid" page-debug.png

# The about box: Alt+A.
xdotool windowfocus --sync "$wid" key alt+a
sleep 1
about=$(xdotool search --onlyvisible --name '^Stowline$' | grep -vx "$wid" | head -1 || true)
if [[ -n "$about" ]]; then
  shot "$about" about.png
  xdotool windowfocus --sync "$about" key Return
  sleep 0.5
fi

kill -INT "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true

# Escape ends the program.
xdotool windowfocus --sync "$wid" key Escape
for _ in $(seq 50); do kill -0 "$prog" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$prog" 2>/dev/null; then echo "Escape did not end the program" >&2; kill "$prog"; fi
echo "simulator:"; cat "$work/sim.log"
EOF

xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/inner.sh" "$work" "$out" "$port"
echo "day files written:"
find "$work/data" -name '*.csv' | sed "s|$work/data/||" | sort | head -20
