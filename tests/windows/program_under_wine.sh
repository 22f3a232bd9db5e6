#!/usr/bin/env bash
# stowline-cli.exe, the console program, under wine with a Setup.ini of its own, driven by
# the simulator over loopback: the replies (the simulator checks each byte),
# the day files and their CR LF lines, a day file another program holds
# reported, and a clean stop on Ctrl+C.
# usage: program_under_wine.sh PROGRAM_DIR HOLD_FILE_EXE WINE64
set -euo pipefail
prog_dir=$1 hold=$2 wine=$3
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- program's stderr:"; tr -d '\r' < "$work/stderr.txt" || true; exit 1; }

cp "$prog_dir"/stowline-cli.exe "$prog_dir"/stowline-gateway.exe "$work"/
printf '[setup]\r\nPort=0\r\nSaveAsUnixFormat=1\r\n' > "$work/Setup.ini"

"$wine" "$work/stowline-cli.exe" 2> "$work/stderr.txt" &
server=$!
port=""
for _ in $(seq 1 200); do
  port=$(tr -d '\r' < "$work/stderr.txt" | sed -n 's/^stowline: listening on port \([0-9]*\)$/\1/p' | tail -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the program did not say its port"
echo "listening on $port"

# Three gateways, five frames of two records of two values each: every
# reply right, or the simulator's exit status is not 0.
"$wine" "$work/stowline-gateway.exe" -q -n 3 -f 5 -r 50 --records 2 "127.0.0.1:$port" \
  || fail "the simulator saw wrong or missing replies"

today=$(find "$work/Korvane" -name '*_RTU00001.csv' | head -1)
[ -n "$today" ] || fail "no day file for RTU00001"
for g in RTU00001 RTU00002 RTU00003; do
  f=$(dirname "$today")/$(basename "$today" | sed "s/RTU00001/$g/")
  [ -f "$f" ] || fail "no day file $f"
  lines=$(wc -l < "$f")
  [ "$lines" -eq 20 ] || fail "$f holds $lines lines, not 20"
  crlf=$(grep -c $'\r$' "$f")
  [ "$crlf" -eq 20 ] || fail "$f: $crlf of 20 lines end in CR LF"
  ! grep -q $'\r\r' "$f" || fail "$f: a line ends in CR CR LF"
done
echo "day files: 3 x 20 lines, CR LF"

# Another program holds LOCK0001's day file open for writing: the frame's
# readings cannot be written, and the program says so.
locked=$(dirname "$today")/$(basename "$today" | sed 's/RTU00001/LOCK0001/')
winpath=$("$wine" winepath -w "$locked" 2>/dev/null | tr -d '\r')
"$wine" "$hold" "$winpath" 20 > "$work/hold.txt" &
holder=$!
for _ in $(seq 1 100); do grep -q held "$work/hold.txt" 2>/dev/null && break; sleep 0.1; done
grep -q held "$work/hold.txt" || fail "the file could not be held"
"$wine" "$work/stowline-gateway.exe" -q --id-prefix LOCK -f 1 "127.0.0.1:$port" || true
for _ in $(seq 1 50); do
  tr -d '\r' < "$work/stderr.txt" | grep -q "file error: .*LOCK0001" && break
  sleep 0.1
done
tr -d '\r' < "$work/stderr.txt" | grep "file error: .*LOCK0001" \
  || fail "the held day file was not reported"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true

# Ctrl+C (wine passes SIGINT on as CTRL_C_EVENT): a clean stop, status 0.
kill -INT "$server"
status=0
wait "$server" || status=$?
server=""
[ "$status" -eq 0 ] || fail "the program ended with status $status on Ctrl+C"
echo "stopped with status 0"
