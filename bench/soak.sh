#!/usr/bin/env bash
# Soak: the real program (offscreen) under 99 simulated gateways, one frame a
# second each with a reconnect every few minutes, for a given time. Reports
# frames sent against lines found in the day files, resident memory at the
# start and the end, CPU time used and the time-sync reply latency p99.
# Exits 1 when the program does not listen within 30 s, a line is missing or
# extra, the program ended, the simulator saw errors, or memory grew
# beyond the limit.
#
# usage: bench/soak.sh [--program-dir DIR] [--duration S] [--gateways N]
#                      [--reconnect S] [--max-growth-kb KB] [--keep]
#   --program-dir  the program folder to copy (default build-release/stowline)
#   --duration     seconds of sending (default 1800)
#   --reconnect    each gateway reconnects every S seconds (default 180)
#   --max-growth-kb  allowed growth of resident memory (default 4096)
#   --keep         keep the temporary folder (day files, logs)
set -euo pipefail
cd "$(dirname "$0")/.."

program_dir=build-release/stowline
duration=1800
gateways=99
reconnect=180
max_growth_kb=4096
keep=0
while (($#)); do
  case $1 in
    --program-dir) program_dir=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --gateways) gateways=$2; shift 2 ;;
    --reconnect) reconnect=$2; shift 2 ;;
    --max-growth-kb) max_growth_kb=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "soak: unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ ! -x $program_dir/stowline || ! -x $program_dir/stowline-gateway ]]; then
  echo "soak: no stowline and stowline-gateway in $program_dir" >&2
  exit 2
fi

work=$(mktemp -d /tmp/stowline-soak-XXXXXX)
pid=
sim=
cleanup() {
  [[ -n $sim ]] && kill "$sim" 2>/dev/null || true
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if ((keep)); then echo "soak: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

source "$(dirname "$0")/../scripts/program-copy.sh"
stowline_program_copy "$program_dir" "$work" 1 || exit 2

# A sanitizer build keeps freed memory back in quarantine; keep that small so
# that resident memory says what the program holds.
(cd "$work" && QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8" \
  exec "$work/prog/stowline" >"$work/program.log" 2>&1) &
pid=$!
listening=0
for _ in $(seq 300); do
  [[ -n $(ss -ltnH "sport = :$port") ]] && { listening=1; break; }
  kill -0 "$pid" 2>/dev/null || { echo "soak: the program ended at start"; cat "$work/program.log"; exit 1; }
  sleep 0.1
done
# Gateways sent against a program that is not listening measure nothing.
if ((!listening)); then
  echo "soak: FAIL: the program is not listening on port $port"; cat "$work/program.log"; exit 1
fi

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
lines() { find "$work/data" -name '*.csv' -exec cat {} + 2>/dev/null | wc -l; }

echo "soak: $gateways gateways, 1 frame/s each, reconnect every ${reconnect} s, ${duration} s," \
  "program $program_dir, port $port"
# The first connects are spread over 2 s, as gateways coming up do.
"$program_dir/stowline-gateway" -n "$gateways" -f 0 -r 1 -d "$duration" \
  --reconnect "$reconnect" --ramp 2000 "127.0.0.1:$port" >"$work/sim.log" 2>&1 &
sim=$!

warm=$((duration < 60 ? duration / 6 : 10))
sleep "$warm"
rss_start=$(rss)
cpu_start=$(cpu_ticks)
t_start=$(date +%s)
echo "soak: after ${warm} s: RSS ${rss_start} kB"
while kill -0 "$sim" 2>/dev/null; do
  sleep 5
  if (( $(date +%s) % 300 < 5 )); then
    echo "soak: $(( $(date +%s) - t_start )) s: RSS $(rss) kB, lines $(lines)"
  fi
  kill -0 "$pid" 2>/dev/null || break
done
sim_status=0
wait "$sim" || sim_status=$?
sim=

status=0
if ! kill -0 "$pid" 2>/dev/null; then
  echo "soak: FAIL: the program ended"; tail -20 "$work/program.log"; exit 1
fi
sent=$(sed -n 's/.*frames sent \([0-9]*\).*/\1/p' "$work/sim.log")
want=$((sent * 2))
# Wait until the last frames are in the files.
for _ in $(seq 100); do
  (( $(lines) >= want )) && break
  sleep 0.1
done
sleep 0.5
got=$(lines)
rss_end=$(rss)
cpu_end=$(cpu_ticks)
hz=$(getconf CLK_TCK)
cat "$work/sim.log"
cpu_s=$(awk -v a="$cpu_start" -v b="$cpu_end" -v hz="$hz" 'BEGIN {printf "%.2f", (b - a) / hz}')
p99=$(sed -n 's/.*p99 \([0-9.]*\) ms.*/\1/p' "$work/sim.log")
files=$(find "$work/data" -name '*.csv' | wc -l)
echo "RESULT frames_sent=$sent lines_expected=$want lines_found=$got day_files=$files" \
  "rss_start_kb=$rss_start rss_end_kb=$rss_end rss_growth_kb=$((rss_end - rss_start))" \
  "cpu_s=$cpu_s sync_p99_ms=$p99 file_errors=$(grep -c 'file error' "$work/program.log" || true)"
if ((got != want)); then echo "soak: FAIL: $want lines sent, $got found"; status=1; fi
if ((rss_end - rss_start > max_growth_kb)); then
  echo "soak: FAIL: resident memory grew by $((rss_end - rss_start)) kB"; status=1
fi
if ((sim_status != 0)); then echo "soak: FAIL: the simulator reported errors"; status=1; fi
if grep -q -E 'AddressSanitizer|runtime error:' "$work/program.log"; then
  echo "soak: FAIL: sanitizer report"; grep -m5 -E 'AddressSanitizer|runtime error:' "$work/program.log"
  status=1
fi
if ((status != 0)); then
  echo "soak: the program's lines, without those of each connect and close:"
  grep -v -E ' connected from | closed after ' "$work/program.log" | tail -20 || true
fi
exit $status
