#!/usr/bin/env bash
# The session's end (wineboot --end-session: WM_QUERYENDSESSION and
# WM_ENDSESSION to every window, the console programs' too) while gateways
# send: stowline.exe with its window and stowline-cli.exe in a console each
# stop cleanly, status 0, every line of their day files whole. Needs a
# display (tests/windows/run.sh starts one); ends every program of the prefix.
# usage: session_end_under_wine.sh PROGRAM_DIR WINE64
set -euo pipefail
prog_dir=$1 wine=$2
wineboot="$(dirname "$wine")/wineboot"
[ -x "$wineboot" ] || wineboot="$wine wineboot"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -n 5 "$work"/*/stderr.txt | tr -d '\r'; exit 1; }

declare -A program=([window]=stowline.exe [console]=stowline-cli.exe) server=() port=()
for kind in window console; do
  mkdir "$work/$kind"
  cp "$prog_dir"/*.exe "$prog_dir"/*.gif "$prog_dir"/*.jpg "$work/$kind/"
  printf '[setup]\r\nPort=0\r\n' > "$work/$kind/Setup.ini"
  "$wine" "$work/$kind/${program[$kind]}" 2> "$work/$kind/stderr.txt" &
  server[$kind]=$!
  pids+=("$!")
done
for kind in window console; do
  for _ in $(seq 1 300); do
    port[$kind]=$(tr -d '\r' < "$work/$kind/stderr.txt" |
      sed -n 's/^stowline: listening on port \([0-9]*\)$/\1/p' | tail -1)
    [ -n "${port[$kind]}" ] && break
    sleep 0.1
  done
  [ -n "${port[$kind]}" ] || fail "$kind: no port"
  "$wine" "$work/$kind/stowline-gateway.exe" -q -n 2 -f 0 -r 0 "127.0.0.1:${port[$kind]}" \
    > /dev/null 2>&1 &
  pids+=("$!")
done
for kind in window console; do
  for _ in $(seq 1 100); do
    [ "$(find "$work/$kind/Korvane" -name '*.csv' -size +8k 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
  done
done

$wineboot --end-session >/dev/null 2>&1 || true
for kind in window console; do
  status=0
  timeout 10 tail --pid="${server[$kind]}" -f /dev/null || fail "$kind: still running"
  wait "${server[$kind]}" || status=$?
  [ "$status" -eq 0 ] || fail "$kind (${program[$kind]}) ended with status $status"
  lines=0
  for f in $(find "$work/$kind/Korvane" -name '*.csv'); do
    [ "$(tail -c 2 "$f" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$f ends in a torn line"
    [ "$(tr -d '\r' < "$f" | awk -F, 'NF != 3' | wc -l)" -eq 0 ] || fail "$f: a line not whole"
    lines=$((lines + $(wc -l < "$f")))
  done
  [ "$lines" -gt 0 ] || fail "$kind recorded nothing"
  echo "${program[$kind]}: stopped at the session's end, status 0, $lines lines whole"
done
