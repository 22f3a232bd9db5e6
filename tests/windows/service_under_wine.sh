#!/usr/bin/env bash
# stowline-cli.exe --service under wine's service manager: installed with
# sc create, started with sc start, fed by the simulator over loopback (every
# reply checked, day files under %ProgramData%\Stowline), stopped with sc stop
# while frames come in (stopped within a second, no torn line), refused
# beside a Stowline program on its port, removed with sc delete.
# usage: service_under_wine.sh PROGRAM_DIR HOLD_FILE_EXE WINE64
set -euo pipefail
prog_dir=$1 hold=$2 wine=$3
work=$(mktemp -d)
keeper="" feeder="" other=""
unix() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
sc() { "$wine" sc "$@" 2>/dev/null | tr -d '\r'; }
state() { sc query Stowline | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
cleanup() {
  for p in $feeder $other $keeper; do kill "$p" 2>/dev/null || true; done
  sc stop Stowline >/dev/null || true
  sc delete Stowline >/dev/null || true
  rm -rf "$work" "${data:-/nonexistent}"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; sc query Stowline; exit 1; }
wait_state() {  # STATE TENTHS
  for _ in $(seq 1 "$2"); do [ "$(state)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}

# wine ends the services of a prefix once its last program has gone: one
# program stays for the test's length (a file held open).
"$wine" "$hold" "$(winpath "$work")\\keeper.txt" 170 > "$work/keeper.out" &
keeper=$!
cp "$prog_dir"/stowline-cli.exe "$prog_dir"/stowline-gateway.exe "$work"/
data=$(unix 'C:\ProgramData')/Stowline
mkdir -p "$data"
port=$((20000 + RANDOM % 20000))
printf '[setup]\r\nPort=%s\r\n' "$port" > "$data/Setup.ini"

"$wine" sc create Stowline binPath= "\"$(winpath "$work/stowline-cli.exe")\" --service" \
  DisplayName= "Stowline" >/dev/null 2>&1 || fail "sc create"
sc start Stowline >/dev/null
wait_state RUNNING 100 || fail "the service is not running"
echo "the service runs"

# Three gateways, five frames of two records of two values each.
"$wine" "$work/stowline-gateway.exe" -q -n 3 -f 5 -r 50 --records 2 "127.0.0.1:$port" \
  || fail "the simulator saw wrong or missing replies"
today=$(find "$data/Korvane" -name '*_RTU00001.csv' | head -1)
[ -n "$today" ] || fail "no day file under $data"
for g in RTU00001 RTU00002 RTU00003; do
  f=$(dirname "$today")/$(basename "$today" | sed "s/RTU00001/$g/")
  [ "$(wc -l < "$f")" -eq 20 ] || fail "$f holds $(wc -l < "$f") lines, not 20"
  [ "$(grep -c $'\r$' "$f")" -eq 20 ] || fail "$f: not every line ends in CR LF"
done
echo "day files under ProgramData: 3 x 20 lines, CR LF"

# Stopped while two gateways send as fast as they can: the service manager
# sees it stopped within a second, and every line is whole.
"$wine" "$work/stowline-gateway.exe" -q --id-prefix FLOW -n 2 -f 0 -r 0 "127.0.0.1:$port" \
  > /dev/null 2>&1 &
feeder=$!
flow=$(dirname "$today")/$(basename "$today" | sed 's/RTU00001/FLOW0001/')
for _ in $(seq 100); do [ -s "$flow" ] && [ "$(wc -l < "$flow")" -gt 200 ] && break; sleep 0.1; done
[ -s "$flow" ] || fail "the fast gateways were not recorded"
start=$(date +%s%N)
sc stop Stowline >/dev/null
wait_state STOPPED 50 || fail "not stopped"
ms=$((($(date +%s%N) - start) / 1000000))
kill "$feeder" 2>/dev/null || true
wait "$feeder" 2>/dev/null || true
feeder=""
[ "$ms" -lt 1000 ] || fail "stopped after $ms ms"
for f in "$flow" "${flow/FLOW0001/FLOW0002}"; do
  [ "$(tail -c 2 "$f" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$f ends in a torn line"
  bad=$(tr -d '\r' < "$f" | awk -F, 'NF != 3' | wc -l)
  [ "$bad" -eq 0 ] || fail "$f: $bad lines are not whole"
done
echo "stopped in $ms ms while recording, $(wc -l < "$flow") lines, none torn"

# Beside a Stowline program of a user on the same port it does not run.
mkdir "$work/user"
cp "$work/stowline-cli.exe" "$work/user/"
printf '[setup]\r\nPort=%s\r\n' "$port" > "$work/user/Setup.ini"
"$wine" "$work/user/stowline-cli.exe" 2> "$work/user.err" &
other=$!
for _ in $(seq 100); do grep -q "listening on port $port" "$work/user.err" && break; sleep 0.1; done
grep -q "listening on port $port" "$work/user.err" || fail "the user's program did not listen"
sc start Stowline >/dev/null
wait_state STOPPED 100 || fail "the service runs beside the user's program"
sc query Stowline | grep -Eq 'SERVICE_EXIT_CODE *: *2 ' || fail "not refused with its code 2"
kill -INT "$other"
wait "$other" || fail "the user's program did not stop cleanly"
other=""
echo "refused beside stowline-cli.exe on port $port"

"$wine" sc delete Stowline >/dev/null 2>&1 || fail "sc delete"
! sc query Stowline | grep -q STATE || fail "the service is still there"
echo "removed"
