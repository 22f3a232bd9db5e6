#!/usr/bin/env bash
# Draws Stowline's own images with ImageMagick: the network picture (ON.gif
# animated, OFF.gif still), the two LED states, the logo and the program icon.
# The results are committed; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
command -v convert >/dev/null || { echo "ImageMagick's convert is needed" >&2; exit 1; }

font=DejaVu-Sans-Bold
convert -list font | grep -q "Font: $font\$" || font=Helvetica-Bold
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Network picture, 64 x 52: two stations joined by a line. "On" is green with a
# packet running along the line; "off" is grey with a red cross on the line.
station() {  # $1 = fill colour, rest = extra draw arguments
  local fill=$1
  shift
  convert -size 64x52 xc:none \
    -fill "$fill" -stroke '#303030' -strokewidth 1 \
    -draw 'roundrectangle 2,10 20,26 3,3' -draw 'roundrectangle 44,10 62,26 3,3' \
    -fill '#dfe8ef' -draw 'rectangle 5,13 17,22' -draw 'rectangle 47,13 59,22' \
    -fill '#505050' -draw 'rectangle 8,27 14,30' -draw 'rectangle 50,27 56,30' \
    -draw 'rectangle 4,31 18,33' -draw 'rectangle 46,31 60,33' \
    -stroke '#404040' -strokewidth 2 -draw 'line 21,18 43,18' \
    "$@"
}

frames=()
for i in 0 1 2 3 4 5; do
  x=$((22 + i * 4))
  station '#3c9d4a' -stroke none -fill '#18c81e' -draw "circle $x,18 $((x + 2)),18" \
    -fill '#2a7a35' -pointsize 10 -font "$font" -gravity south -annotate +0+2 'LINK' \
    "$tmp/on$i.png"
  frames+=("$tmp/on$i.png")
done
convert -dispose background -delay 15 -loop 0 "${frames[@]}" ON.gif

station '#9a9a9a' -stroke '#d01010' -strokewidth 3 -draw 'line 28,12 36,24' -draw 'line 36,12 28,24' \
  -stroke none -fill '#707070' -pointsize 10 -font "$font" -gravity south -annotate +0+2 'NO LINK' \
  "$tmp/off.png"
convert "$tmp/off.png" OFF.gif

# LEDs, 16 x 16: a lit green lamp with a highlight, and a dark one.
led() {  # $1 = centre colour, $2 = rim colour, $3 = output
  convert -size 16x16 xc:none \
    -fill "$2" -draw 'circle 7.5,7.5 7.5,0.5' \
    -fill "$1" -draw 'circle 7.5,7.5 7.5,2' \
    -fill 'rgba(255,255,255,0.7)' -draw 'circle 5.5,5 5.5,3.5' \
    "$3"
}
led '#3cff3c' '#107010' LedOn.gif
led '#2f4a2f' '#1a2a1a' LedOff.gif

# Logo, 150 x 58 JPEG: the name over a wave line.
convert -size 150x58 xc:'#f4f7fb' \
  -fill none -stroke '#2c6fb3' -strokewidth 2 \
  -draw 'bezier 8,38 30,31 52,45 75,38 98,31 120,45 142,38' \
  -stroke none -fill '#1d4f85' -font "$font" -pointsize 24 -gravity north -annotate +0+6 'Stowline' \
  -fill '#5a7a9a' -pointsize 9 -gravity south -annotate +0+1 'sensor data collector' \
  -quality 92 TeskLog.jpg

# Program icon, 64 x 64 PNG: a blue tile with a white "S" and a lit LED.
convert -size 64x64 xc:none \
  -fill '#1d4f85' -draw 'roundrectangle 2,2 61,61 10,10' \
  -fill white -font "$font" -pointsize 44 -gravity center -annotate +0+2 'S' \
  -fill '#3cff3c' -stroke '#107010' -draw 'circle 51,13 51,7' \
  stowline.png
# The same icon for the Windows program file, in the sizes Windows asks for.
convert stowline.png -define icon:auto-resize=64,48,32,16 stowline.ico

echo "images written to $(pwd)"
