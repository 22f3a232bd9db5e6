#!/usr/bin/env bash
# Runs bench_server: frames per second with 99 gateways in the recording mode
# beside the two baselines, file system calls per frame (strace -c), reply
# latency while about 1,000 frames/s flow, and resident memory.
# usage: bench/server.sh [BUILD_DIR]   (a Release build; default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [[ ! -x $build/bench/bench_server ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_server stowline-gateway >/dev/null
fi
bench=$build/bench/bench_server
secs=${BENCH_SECONDS:-6}

echo "== 99 gateways, two-value frames, $secs s per run (rate is per gateway)"
for rate in ${BENCH_RATES:-100 300 500 600 700}; do
  for mode in record discard fileperframe; do
    echo "rate $rate/s: $($bench $mode -- -n 99 -f 0 -d "$secs" -r "$rate" --ramp 500 -q | grep RESULT)"
  done
done

if command -v strace >/dev/null; then
  echo "== file system calls per frame (record, 99 x 50 frames/s, under strace -c)"
  out=$(mktemp)
  res=$(strace -c -o "$out" $bench record -- -n 99 -f 0 -d 5 -r 50 --ramp 500 -q | grep RESULT)
  echo "$res"
  frames=$(sed -n 's/.*frames_sent=\([0-9]*\).*/\1/p' <<<"$res")
  for call in openat flock write close fsync newfstatat mkdir; do
    n=$(awk -v c=$call '$NF==c {print $4}' "$out")
    awk -v c=$call -v n="${n:-0}" -v f="$frames" 'BEGIN {printf "  %-10s %8d calls, %.3f per frame\n", c, n, n/f}'
  done
  rm -f "$out"
fi

echo "== WSetTime reply latency at about 1,000 frames/s (90 gateways x 11/s, 6 reconnecting every 0.5 s)"
# The six reconnecting gateways carry the IDs shown in the six labels, so each
# of their connections is answered.
$bench record -- -n 90 -f 0 -d 30 -r 11 --ramp 300 -q \
  -- -n 6 --first 1 -f 0 -d 29 -r 4 --delay 1500 --reconnect 0.5 --replies required --ramp 100 -q |
  grep -E 'latency|replies|RESULT'
