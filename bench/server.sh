#!/usr/bin/env bash
# The server bench: Stowline (the real program, offscreen) beside a bare
# reference server doing the same file work per frame (bench_refserver record)
# and a discard server (the transport's limit), each pinned to one core, under
# bench_loadgen on other cores. Prints, from one run:
#   - frames/s pushed back to back with 1, 6 and 99 connections, 56- and
#     256-byte frames, per gateway and per sensor, with Stowline's ratio to the
#     reference and the line-by-line check of every CSV line (lost, duplicated,
#     invented);
#   - CPU per frame at a fixed 20,000 frames/s (99 connections, 56 bytes);
#   - WSetTime reply latency with 99 connections at 90 % of each server's
#     ceiling (6 of them reconnect every 0.5 s and are answered each time);
#   - Stowline's resident memory with 99 connections.
# usage: bench/server.sh [PROGRAM_DIR...]   (default: BUILD/stowline of a Release build)
# With BENCH_PARTS=steps, each PROGRAM_DIR in turn (builds of successive
# changes): 99 connections back to back with 56- and 256-byte frames, and CPU
# per frame at 20,000 frames/s.
# BENCH_SECONDS (5), BENCH_SERVER_CPU (2), BENCH_LOAD_CPUS (3-6), STOWLINE_BUILD_DIR (build-bench);
# BENCH_PARTS ("rates cpu latency") picks parts; without the rates, the latency
# part takes the ceilings from BENCH_CEILINGS ("STOWLINE REFERENCE" frames/s).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${STOWLINE_BUILD_DIR:-build-bench}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target stowline stowline_images bench_loadgen bench_refserver >/dev/null
program=$(realpath "${1:-$build/stowline}")
programs=("${@:-$build/stowline}")
secs=${BENCH_SECONDS:-5}
server_cpu=${BENCH_SERVER_CPU:-2}
load_cpus=${BENCH_LOAD_CPUS:-3-6}
loadgen=$build/bench/bench_loadgen
refserver=$build/bench/bench_refserver
source scripts/program-copy.sh
# The machine may be shared: the servers and the load run a little ahead of other work.
pin="nice -n -5 taskset -c $server_cpu"

work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_server KIND MODE: KIND stowline|reference|discard, MODE gateway|sensor.
# Sets pid, port and data (the backup folder; empty for discard). Tries again
# when the server does not come up (a port taken in the meantime).
start_server() {
  for _ in 1 2 3; do
    start_server_once "$@"
    [[ -n $port && -n $(ss -ltnH "sport = :$port") ]] && return 0
    stop_server
  done
  echo "server.sh: $1 did not start" >&2
  return 1
}

start_server_once() {
  local kind=$1 mode=$2
  rm -rf "$work/run"
  mkdir -p "$work/run"
  data=
  case $kind in
    stowline)
      stowline_program_copy "$program" "$work/run" 1
      [[ $mode == sensor ]] && printf 'SaveBySensors=1\r\n' >>"$work/run/prog/Setup.ini"
      data=$work/run/data
      QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/run/config \
        $pin "$work/run/prog/stowline" >"$work/run/server.log" 2>&1 &
      pid=$!
      for _ in $(seq 200); do
        [[ -n $(ss -ltnH "sport = :$port") ]] && break
        sleep 0.05
      done
      ;;
    reference | discard)
      data=$work/run/data
      mkdir -p "$data"
      local args=(record "$data")
      [[ $mode == sensor ]] && args+=(--by-sensor)
      [[ $kind == discard ]] && args=(discard) && data=
      $pin "$refserver" "${args[@]}" >"$work/run/server.log" 2>&1 &
      pid=$!
      for _ in $(seq 200); do
        port=$(awk '/^PORT/ {print $2}' "$work/run/server.log")
        [[ -n $port ]] && break
        sleep 0.05
      done
      ;;
  esac
}

stop_server() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

# load ARGS...: one bench_loadgen run against the running server; prints its RESULT line.
load() {
  local extra=()
  [[ -n $data ]] && extra=(--watch "$data" --check)
  nice -n -5 taskset -c "$load_cpus" "$loadgen" --port "$port" --threads 4 --duration "$secs" "${extra[@]}" "$@" |
    grep '^RESULT'
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
check_text() {
  [[ -z $(field lines "$1") ]] && { echo "-"; return; }
  echo "$(field lost "$1")/$(field duplicated "$1")/$(field invented "$1")"
}

declare -A rate check rss cpu
parts=${BENCH_PARTS:-rates cpu latency}
read -r ceil_s ceil_r <<<"${BENCH_CEILINGS:-0 0}"
rate[stowline 56 gateway 99]=$ceil_s
rate[reference 56 gateway 99]=$ceil_r

if [[ $parts == *rates* ]]; then
echo "== frames/s pushed back to back, $secs s per run, each server alone on CPU $server_cpu"
for kind in stowline reference discard; do
  for shape in "56 gateway" "256 gateway" "256 sensor"; do
    read -r size mode <<<"$shape"
    [[ $kind == discard && $mode == sensor ]] && continue
    for n in 1 6 99; do
      start_server "$kind" "$mode"
      res=$(load -n "$n" --frame "$size" $([[ $mode == sensor ]] && echo --by-sensor))
      key="$kind $size $mode $n"
      rate[$key]=$(field frames_per_s "$res")
      check[$key]=$(check_text "$res")
      [[ $kind == stowline ]] && rss[$key]=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
      stop_server
    done
  done
done

printf '%-16s %5s %10s %10s %10s %6s   %-17s %s\n' case conns Stowline reference discard ratio \
  "lost/dup/invented" "Stowline peak RSS"
for shape in "56 gateway" "256 gateway" "256 sensor"; do
  read -r size mode <<<"$shape"
  for n in 1 6 99; do
    s=${rate[stowline $size $mode $n]} r=${rate[reference $size $mode $n]}
    d=${rate[discard $size gateway $n]}
    printf '%-16s %5d %10d %10d %10s %6.2f   %-8s %-8s %6.1f MB\n' "$size B, per $mode" "$n" \
      "$s" "$r" "$([[ $mode == sensor ]] && echo - || echo "$d")" \
      "$(awk -v s="$s" -v r="$r" 'BEGIN {print s / r}')" \
      "${check[stowline $size $mode $n]}" "${check[reference $size $mode $n]}" \
      "$(awk -v k="${rss[stowline $size $mode $n]}" 'BEGIN {print k / 1024}')"
  done
done

fi

if [[ $parts == *cpu* ]]; then
echo "== CPU per frame at 20,000 frames/s (99 connections, 56 B, per gateway)"
for kind in stowline reference; do
  start_server "$kind" gateway
  res=$(load -n 99 --frame 56 --rate 20000 --cpu-pid "$pid")
  cpu[$kind]=$(field cpu_us_per_frame "$res")
  printf '  %-10s %6s us per frame (%s frames/s, lost/dup/invented %s)\n' "$kind" \
    "${cpu[$kind]}" "$(field frames_per_s "$res")" "$(check_text "$res")"
  stop_server
done
awk -v s="${cpu[stowline]}" -v r="${cpu[reference]}" 'BEGIN {printf "  ratio      %6.2f\n", s / r}'

fi

if [[ $parts == *latency* ]]; then
echo "== WSetTime reply latency at 90 % of each server's ceiling (99 connections, 56 B:"
echo "   93 steady, 6 reconnecting every 0.5 s, each reconnect answered; the frames due are"
echo "   written every 10 ms, so they arrive in blocks as in the ceiling's runs)"
for kind in stowline reference; do
  target=$(awk -v r="${rate[$kind 56 gateway 99]}" 'BEGIN {printf "%d", r * 0.9}')
  start_server "$kind" gateway
  res=$(load -n 99 --frame 56 --rate "$target" --tick 10 --reconnectors 6 --reconnect 0.5)
  printf '  %-10s at %7d frames/s: %s replies, p50 %s ms, p99 %s ms, max %s ms, missing %s, wrong %s (%s frames/s, lost/dup/invented %s)\n' \
    "$kind" "$target" "$(field replies "$res")" "$(field reply_p50_ms "$res")" \
    "$(field reply_p99_ms "$res")" "$(field reply_max_ms "$res")" \
    "$(field missing_replies "$res")" "$(field wrong_replies "$res")" \
    "$(field frames_per_s "$res")" "$(check_text "$res")"
  stop_server
done
fi

if [[ $parts == *steps* ]]; then
echo "== Stowline builds side by side (99 connections, per gateway; CPU at 20,000 frames/s, 56 B)"
printf '%-40s %10s %10s %12s %s\n' program "56 B f/s" "256 B f/s" "us/frame" "lost/dup/invented"
for p in "${programs[@]}"; do
  program=$(realpath "$p")
  row=()
  for size in 56 256; do
    start_server stowline gateway
    res=$(load -n 99 --frame "$size")
    row+=("$(field frames_per_s "$res")" "$(check_text "$res")")
    stop_server
  done
  start_server stowline gateway
  res=$(load -n 99 --frame 56 --rate 20000 --cpu-pid "$pid")
  stop_server
  printf '%-40s %10s %10s %12s %s %s %s\n' "$p" "${row[0]}" "${row[2]}" \
    "$(field cpu_us_per_frame "$res")" "${row[1]}" "${row[3]}" "$(check_text "$res")"
done
fi
