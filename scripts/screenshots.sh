#!/usr/bin/env bash
# Screenshots of Stowline as a user sees it: under Xvfb with a real window
# manager (openbox: title bar, window icon, dialog frames) and four simulated
# gateways connected. Saves into the folder given (default: docs/):
#   page-saveoption.png, page-debug.png, page-gateways.png  the pages
#   page-gateways-readings.png           a gateway chosen: its readings and a plot
#   page-gateways-silent.png             silent and departed gateways, counted in the title
#   window-1024x600.png                  the window on a 1024 x 600 screen
#   window-1024x600-gateways.png         its Gateways page, a gateway chosen
#   window-1024x600-events.png           its Events page
#   page-events.png                      the Events page: gateways connected and closed
#   window-1920x1080.png                 maximised on a 1920 x 1080 screen, a gateway chosen
#   about.png                            the about box (Alt+A)
#   close-question.png                   Alt+F4 while gateways are connected
#   page-saveoption-dark.png             under a dark desktop palette
#   page-gateways-dark.png               the Gateways page with a plot, dark palette
#   bash scripts/screenshots.sh [OUTPUT_FOLDER]
# STOWLINE_BUILD_DIR picks the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
STOWLINE_EXTRA_PACKAGES="xvfb xauth xdotool imagemagick openbox x11-utils" bash scripts/install-deps.sh

build=${STOWLINE_BUILD_DIR:-build}
out=$(realpath -m "${1:-docs}")
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target stowline stowline_images stowline-gateway
mkdir -p "$out"

work=$(mktemp -d -t stowline-shots.XXXXXX)
trap 'rm -rf "$work"' EXIT
source scripts/program-copy.sh
stowline_program_copy "$build/stowline" "$work" 0
printf 'StaleMinutes=1\r\n' >>"$work/prog/Setup.ini"   # silent gateways within a minute
# Two gateways with names, one of them not ASCII.
printf '[names]\r\nRTU00001=Boiler house\r\nRTU00003=Pumpwerk S\xc3\xbcd\r\n' >>"$work/prog/Setup.ini"

# A dark desktop palette as KDE Plasma hands it to Qt programs (Breeze Dark).
mkdir -p "$work/dark"
cat >"$work/dark/kdeglobals" <<'EOF'
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=252,252,252
[Colors:Window]
BackgroundNormal=42,46,50
ForegroundNormal=252,252,252
[Colors:View]
BackgroundNormal=27,30,32
ForegroundNormal=252,252,252
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=252,252,252
EOF

cat >"$work/inner.sh" <<'EOF'
set -euo pipefail
work=$1 out=$2 port=$3 part=$4
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export XDG_CONFIG_HOME=$work/config   # the check box must not touch the real autostart

openbox >"$work/openbox.log" 2>&1 &
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# Starts the program (extra environment as arguments) and sets prog and wid.
start_program() {
  env "$@" "$work/prog/stowline" 2>>"$work/stowline.log" &
  prog=$!
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Stowline$' | head -1)
  sleep 1
}
# Four gateways, four frames a second each, until stop_gateways.
start_gateways() {
  "$work/prog/stowline-gateway" -n 4 -f 0 -r 4 -d 60 --ramp 400 -q "127.0.0.1:$port" \
    >>"$work/sim.log" 2>&1 &
  sim=$!
  sleep 3
}
stop_gateways() {
  kill -INT "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  sleep 1.5   # the server sees the closes; no question when the window closes
}
# The window with the frame openbox draws around it.
shot() { import -frame -window "$1" "$out/$2"; echo "saved $out/$2"; }
# A window titled Stowline other than the main window (a box or dialog).
other_window() {
  for _ in $(seq 30); do
    local w
    w=$(xdotool search --onlyvisible --name '^Stowline$' | grep -vx "$wid" | head -1 || true)
    if [[ -n $w ]]; then echo "$w"; return; fi
    sleep 0.1
  done
}
# Alt+F4 with no gateway connected ends the program at once.
end_program() {
  xdotool windowactivate --sync "$wid" key alt+F4 || true
  for _ in $(seq 50); do kill -0 "$prog" 2>/dev/null || return 0; sleep 0.1; done
  echo "Alt+F4 did not end the program" >&2
  kill "$prog"
  return 1
}

# From the SaveOption page to the Gateways page by the page keys, which give
# the table the focus; Down chooses its first row: its readings and a plot
# fill the pane.
choose_first_gateway() {
  xdotool windowactivate --sync "$wid"
  xdotool key ctrl+Next ctrl+Next
  sleep 1
  xdotool key Down
  xdotool mousemove 0 0
  sleep 6
}

# A 1024 x 600 screen: the window fits it, its pages scroll.
if [[ $part == small ]]; then
  start_program
  start_gateways
  sleep 1
  shot "$wid" window-1024x600.png
  choose_first_gateway
  shot "$wid" window-1024x600-gateways.png
  xdotool key ctrl+Next
  sleep 1
  shot "$wid" window-1024x600-events.png
  stop_gateways
  end_program
  exit 0
fi

# A 1920 x 1080 screen, the window maximised.
if [[ $part == large ]]; then
  start_program
  start_gateways
  xdotool windowsize "$wid" 100% 100%
  sleep 1
  choose_first_gateway
  shot "$wid" window-1920x1080.png
  stop_gateways
  end_program
  exit 0
fi

start_program
start_gateways
shot "$wid" page-saveoption.png
# Ten gateways that connect and say nothing for longer than StaleMinutes (1
# here), for the picture of silent gateways further on.
"$work/prog/stowline-gateway" -n 10 --first 200 -f 0 -r 0.01 -d 170 -q "127.0.0.1:$port" \
  >>"$work/sim.log" 2>&1 &
silent=$!
silent_since=$SECONDS

# The Debug and Gateways tabs, by a click on each. Their place follows the dialog font: the
# window is 447 x 389 dialog units and the tab row starts at 7,84.
eval "$(xdotool getwindowgeometry --shell "$wid")"
bx=$(( WIDTH * 4 / 447 )); by=$(( HEIGHT * 8 / 389 ))
tab_y=$(( 84 * by / 8 + by * 6 / 7 ))
xdotool mousemove --window "$wid" $(( 16 * bx )) $tab_y click 1
sleep 3
shot "$wid" page-debug.png
# Eight more gateways for the Gateways page, every seventh frame with a wrong
# checksum: the six labels are full, so the last six get no time-sync reply.
"$work/prog/stowline-gateway" -n 8 --first 5 -f 0 -r 4 -d 8 --bad-checksum 7 -q \
  "127.0.0.1:$port" >>"$work/sim.log" 2>&1 &
more=$!
xdotool mousemove --window "$wid" $(( 24 * bx )) $tab_y click 1
xdotool mousemove 0 0   # no tooltip in the picture
sleep 4
shot "$wid" page-gateways.png
wait "$more" 2>/dev/null || true
# The Events page, the next by the page keys: the eight that came and went,
# newest first; back to the Gateways page after.
sleep 2
xdotool windowactivate --sync "$wid" key ctrl+Next
sleep 1.5
shot "$wid" page-events.png
xdotool key ctrl+Prior
sleep 0.5

xdotool windowactivate --sync "$wid" key alt+a
about=$(other_window)
if [[ -n $about ]]; then
  sleep 0.5
  shot "$about" about.png
  xdotool windowactivate --sync "$about" key Return
  sleep 0.5
else
  echo "the about box did not show" >&2
fi

# Alt+F4 while gateways are connected asks first; Escape answers No.
xdotool windowactivate --sync "$wid" key alt+F4
question=$(other_window)
if [[ -n $question ]]; then
  sleep 0.5
  shot "$question" close-question.png
  xdotool windowactivate --sync "$question" key Escape
  sleep 0.5
else
  echo "closing with gateways connected did not ask" >&2
fi
kill -0 "$prog" || { echo "the program ended although the question was answered No" >&2; exit 1; }

# A busy gateway chosen: its latest readings and the plot of one sensor fill
# the pane below.
"$work/prog/stowline-gateway" -n 20 --first 100 -f 0 -r 1 -d 150 --ramp 2000 -q \
  "127.0.0.1:$port" >>"$work/sim.log" 2>&1 &
busy=$!
sleep 3
# Off the page and back by the page keys (the table takes the focus), and
# RTU00001 typed in the table chooses its row.
xdotool windowactivate --sync "$wid"
xdotool key ctrl+Prior ctrl+Next
sleep 1
xdotool type --delay 50 RTU00001
xdotool mousemove 0 0
sleep 12
shot "$wid" page-gateways-readings.png
# Five gateways that send three frames and leave; once the ten silent ones
# have said nothing for a minute, the title and the tab count them.
"$work/prog/stowline-gateway" -n 5 --first 300 -f 3 -r 1 -q "127.0.0.1:$port" \
  >>"$work/sim.log" 2>&1 || true
while (( SECONDS - silent_since < 66 )); do sleep 1; done
xdotool mousemove 0 0
sleep 1
shot "$wid" page-gateways-silent.png
kill -INT "$busy" "$silent" 2>/dev/null || true
wait "$busy" "$silent" 2>/dev/null || true
stop_gateways
end_program

start_program XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 XDG_CONFIG_HOME="$work/dark"
start_gateways
shot "$wid" page-saveoption-dark.png
choose_first_gateway
shot "$wid" page-gateways-dark.png
stop_gateways
end_program
echo "simulator:"; cat "$work/sim.log"
EOF

bash scripts/with-xvfb.sh 1366x768x24 bash "$work/inner.sh" "$work" "$out" "$port" main
bash scripts/with-xvfb.sh 1024x600x24 bash "$work/inner.sh" "$work" "$out" "$port" small
bash scripts/with-xvfb.sh 1920x1080x24 bash "$work/inner.sh" "$work" "$out" "$port" large
echo "day files written:"
find "$work/data" -name '*.csv' | sed "s|$work/data/||" | sort | head -20
