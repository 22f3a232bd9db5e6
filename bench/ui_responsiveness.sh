#!/usr/bin/env bash
# Responsiveness of the window under load: Stowline on an Xvfb display of its own with one
# page shown, the gateway simulator pushing frames from 99 gateways. A 16 ms
# timer in the program measures its own lateness (started by
# STOWLINE_BENCH_REPORT, which also times the frame handling and the Debug
# page's part of it). Afterwards every frame sent must be in the day files.
#   bash bench/ui_responsiveness.sh [SECONDS [PAGE [FRAMES_PER_SECOND]]]
#   SECONDS default 30; PAGE debug (default), gateways, readings (the Gateways page with
#   a row chosen, so that its readings pane and plot are filled; under openbox, as
#   without a window manager the click that chooses the row was lost) or saveoption;
#   FRAMES_PER_SECOND in all, default 1000 (the Gateways page is measured at 10000).
# STOWLINE_BUILD_DIR picks the build folder (default: build-bench, Release);
# STOWLINE_BENCH_SHOT=FILE.png saves a picture of the window halfway through.
set -euo pipefail
cd "$(dirname "$0")/.."
STOWLINE_EXTRA_PACKAGES="xvfb xauth xdotool imagemagick openbox x11-utils" bash scripts/install-deps.sh
seconds=${1:-30}
page=${2:-debug}
total_rate=${3:-1000}
choose_row=0
case $page in
  saveoption) tab_x=4 ;;  # dialog units from the window's left: the tab's place
  debug) tab_x=16 ;;      # follows the dialog font, as the window does
  gateways) tab_x=92 ;;
  readings) tab_x=92 choose_row=1 ;;
  *) echo "PAGE is saveoption, debug, gateways or readings" >&2; exit 2 ;;
esac
per_gateway=$(awk -v r="$total_rate" 'BEGIN { printf "%.2f", r / 99 }')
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
work=$1 port=$2 seconds=$3 tab_x=$4 per_gateway=$5 choose_row=$6 shot=${7:-}
export XDG_CONFIG_HOME=$work/config
if [[ $choose_row == 1 ]]; then
  openbox >"$work/openbox.log" 2>&1 &
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
fi
STOWLINE_BENCH_REPORT=$work/report.txt "$work/prog/stowline" &
prog=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Stowline$' | head -1)
sleep 1
eval "$(xdotool getwindowgeometry --shell "$wid")"
by=$(( HEIGHT * 8 / 389 ))
xdotool mousemove --window "$wid" $(( tab_x * WIDTH / 447 )) $(( 84 * by / 8 + by * 6 / 7 )) click 1
xdotool mousemove 0 0   # no tooltip in the picture
sleep 1
# 99 gateways, the rate shared among them once all are connected (the
# connects spread over 3 s).
"$work/prog/stowline-gateway" -n 99 -f 0 -r "$per_gateway" -d "$seconds" --ramp 3000 --replies auto -q \
  "127.0.0.1:$port" >"$work/sim.log" 2>&1 &
sim=$!
if [[ $choose_row == 1 ]]; then
  # Once all are connected, a click on the table's third row (30,165 in
  # dialog units) chooses its gateway. A box open by then ("Overflow
  # ListenSocket" when a connect comes while all 99 slots are in use) is
  # answered first: it would take the click (Enter does nothing in the window).
  sleep 4
  xdotool key Return
  sleep 0.3
  xdotool mousemove --window "$wid" $(( 30 * WIDTH / 447 )) $(( 165 * HEIGHT / 389 )) click 1
  xdotool mousemove 0 0
fi
if [[ -n $shot ]]; then
  sleep $(( seconds / 2 ))
  import -window "$wid" "$shot"
fi
wait "$sim" || true
sleep 2   # the last frames land, the report is rewritten
cat "$work/report.txt" >"$work/report.final"
kill "$prog" 2>/dev/null || true
wait "$prog" 2>/dev/null || true
INNER

shot=${STOWLINE_BENCH_SHOT:+$(realpath -m "$STOWLINE_BENCH_SHOT")}
bash scripts/with-xvfb.sh 1024x768x24 bash "$work/inner.sh" "$work" "$port" "$seconds" "$tab_x" \
  "$per_gateway" "$choose_row" "$shot"
echo "== $page page shown, 99 gateways x $per_gateway frames/s"
echo "== simulator"; cat "$work/sim.log"
echo "== window (16 ms timer lateness, frame handling)"; cat "$work/report.final"
sent=$(sed -n 's/.*frames sent \([0-9]*\).*/\1/p' "$work/sim.log")
bad=$(sed -n 's/.*frames sent [0-9]* (\([0-9]*\) with a bad checksum.*/\1/p' "$work/sim.log")
lines=$(find "$work/data" -name '*.csv' -exec cat {} + | wc -l)
echo "== recorded: $lines lines for $sent frames sent ($bad bad), expected $(( (sent - bad) * 2 ))"
