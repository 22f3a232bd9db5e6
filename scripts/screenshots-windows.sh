#!/usr/bin/env bash
# Screenshots of the Windows window as a user sees it, under wine on Xvfb (a
# display of its own) with openbox, 99 simulated gateways connected (a full table), on a
# screen of 1024 x 600 and one of 1920 x 1080, the window maximised. Saves
# into the folder given (default: docs/):
#   windows-saveoption-WxH.png, windows-debug-WxH.png, windows-gateways-WxH.png,
#   windows-events-WxH.png  the pages (a gateway chosen: its readings and plot)
#   windows-about.png  the about box, from the system menu
# STOWLINE_SCREENS="1366x768" takes other sizes; STOWLINE_WINE_DPI=144 sets
# wine's dots per inch (150 % scaling) first; STOWLINE_WINE_SCHEME=dark sets a
# dark high-contrast system colour scheme first (files named ...-WxH-dark.png).
#   bash scripts/screenshots-windows.sh [OUTPUT_FOLDER]
# Wine is not Windows: fonts, the frame and the system menu's look are wine's.
set -euo pipefail
cd "$(dirname "$0")/.."
STOWLINE_EXTRA_PACKAGES="xvfb xauth xdotool imagemagick openbox x11-utils mingw-w64 wine wine64" \
  bash scripts/install-deps.sh

out=$(realpath -m "${1:-docs}")
win_build=${STOWLINE_WINDOWS_BUILD_DIR:-build-windows}
linux_build=${STOWLINE_BUILD_DIR:-build}
if [[ ! -f "$win_build/CMakeCache.txt" ]]; then
  cmake -S . -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF >/dev/null
fi
cmake --build "$win_build" --target stowline stowline_images
# The simulator runs on this machine's own side.
if [[ ! -f "$linux_build/CMakeCache.txt" ]]; then
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF >/dev/null
fi
cmake --build "$linux_build" --target stowline-gateway
mkdir -p "$out"

work=$(mktemp -d -t stowline-winshots.XXXXXX)
trap 'rm -rf "$work"' EXIT
source scripts/program-copy.sh
stowline_program_copy "$win_build/stowline" "$work" 0
cp "$linux_build/stowline/stowline-gateway" "$work/"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
# The backup folder as wine names it.
printf '[setup]\r\npath=Z:%s\\data\\\r\nPort=%s\r\n' "${work//\//\\}" "$port" >"$work/prog/Setup.ini"
# Openbox without its key bindings: Alt+Space then opens the window's own
# system menu.
sed '/<keyboard>/,/<\/keyboard>/c\<keyboard></keyboard>' /etc/xdg/openbox/rc.xml >"$work/openbox.xml"

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
work=$1 out=$2 port=$3 screen=$4
openbox --config-file "$work/openbox.xml" >"$work/openbox.log" 2>&1 &
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
wineboot -i >/dev/null 2>&1
wineserver -w
if [[ -n ${STOWLINE_WINE_DPI:-} ]]; then
  # The system's dots per inch (Windows' display scaling: 144 is 150 %).
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$STOWLINE_WINE_DPI" /f \
    >/dev/null 2>&1
  wineserver -w
fi
tag=$screen
if [[ ${STOWLINE_WINE_SCHEME:-} == dark ]]; then
  # The system colours of a dark high-contrast scheme (as Windows' "High
  # Contrast Black" sets them), which the window takes.
  for colour in "Window 0 0 0" "WindowText 255 255 255" "ButtonFace 0 0 0" \
    "ButtonText 255 255 255" "GrayText 63 242 63" "Hilight 26 235 255" "HilightText 0 0 0" \
    "ButtonShadow 128 128 128" "ButtonHilight 192 192 192" "Menu 0 0 0" "MenuText 255 255 255" \
    "InfoWindow 0 0 0" "InfoText 255 255 255" "ActiveCaption 0 0 0" "TitleText 255 255 255"; do
    read -r name r g b <<<"$colour"
    wine reg add 'HKCU\Control Panel\Colors' /v "$name" /t REG_SZ /d "$r $g $b" /f >/dev/null 2>&1
  done
  # A high-contrast scheme turns the visual styles off, as on Windows.
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager' /v ThemeActive \
    /t REG_SZ /d 0 /f >/dev/null 2>&1
  wineserver -w
  tag=$screen-dark
fi
wine "$work/prog/stowline.exe" 2>>"$work/stowline.log" &
prog=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Stowline' | head -1)
sleep 1
# Maximised from its system menu (Alt+Space, "Maximize").
xdotool windowactivate --sync "$wid"
sleep 0.5
xdotool key --clearmodifiers alt+space
sleep 1
xdotool key --clearmodifiers x
sleep 2
"$work/stowline-gateway" -n 99 -f 0 -r 4 -d 90 --ramp 400 -q "127.0.0.1:$port" >>"$work/sim.log" 2>&1 &
sim=$!
sleep 4
xdotool windowactivate --sync "$wid"
shot() { import -frame -window "$1" "$out/$2"; echo "saved $out/$2"; }
# The 99th gateway fills the table: "Overflow ListenSocket " in a box that
# does not block. The whole screen with it, then it is closed.
sleep 2
notice=$(xdotool search --onlyvisible --name '^Stowline$' | grep -vx "$wid" | head -1 || true)
if [[ -n $notice ]]; then
  import -window root "$out/windows-full-table-$tag.png"
  echo "saved $out/windows-full-table-$tag.png"
  xdotool windowactivate --sync "$notice" key Return
  sleep 1
else
  echo "no box said the table is full" >&2
fi
xdotool windowactivate --sync "$wid"
shot "$wid" "windows-saveoption-$tag.png"
# The pages by Ctrl+Tab, as a user without a mouse changes them.
xdotool windowactivate --sync "$wid" key --clearmodifiers ctrl+Tab
sleep 2
shot "$wid" "windows-debug-$tag.png"
xdotool key --clearmodifiers ctrl+Tab
sleep 1
# The table has the focus: Down chooses its first gateway for the readings pane.
xdotool key --clearmodifiers Down
sleep 3
xdotool mousemove 0 0
shot "$wid" "windows-gateways-$tag.png"
# The Events page, the last tab: what stderr told, newest first.
xdotool key --clearmodifiers ctrl+Tab
sleep 2
shot "$wid" "windows-events-$tag.png"
if [[ $tag == 1024x600 ]]; then
  # The system menu's last item, "Korvane Information(&A)...".
  xdotool windowactivate --sync "$wid"
  sleep 0.5
  xdotool key --clearmodifiers alt+space
  sleep 1
  xdotool key --delay 200 Up Return
  about=
  for _ in $(seq 30); do
    about=$(xdotool search --onlyvisible --name '^Stowline$' | grep -vx "$wid" | head -1 || true)
    [[ -n $about ]] && break
    sleep 0.1
  done
  if [[ -n $about ]]; then
    sleep 0.5
    shot "$about" windows-about.png
    xdotool windowactivate --sync "$about" key Return
  else
    echo "the about box did not show" >&2
  fi
fi
kill -INT "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
sleep 1.5
xdotool windowactivate --sync "$wid" key alt+F4 || true
sleep 1
for _ in $(seq 50); do kill -0 "$prog" 2>/dev/null || break; sleep 0.1; done
wineserver -k || true
echo "simulator:"; tail -3 "$work/sim.log"
INNER

for screen in ${STOWLINE_SCREENS:-1024x600 1920x1080}; do
  # Xvfb picks a free display and says which.
  exec 3< <(Xvfb -displayfd 1 -screen 0 "${screen}x24" -nolisten tcp 2>/dev/null & echo "$!")
  read -r xvfb <&3
  read -r display <&3
  DISPLAY=:$display bash "$work/inner.sh" "$work" "$out" "$port" "$screen" || status=$?
  kill "$xvfb" 2>/dev/null || true
  exec 3<&-
done
echo "day files written:"
find "$work/data" -name '*.csv' | sed "s|$work/data/||" | sort | head -20
exit "${status:-0}"
