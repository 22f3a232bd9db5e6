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
#     ceiling (6 of them reconnect every 0.5 s and are answered each time),
#     each round and all rounds pooled; the replies to the first connections,
#     in the burst of all 99 before the load, apart;
#   - Stowline's resident memory.
# usage: bench/server.sh [PROGRAM_DIR...]   (default: BUILD/stowline of a Release build)
# Several program folders (builds before and after a change) are measured in the same
# run: for each case every program, the reference and the discard server run
# one after the other, so that the machine's drift touches all of them alike.
# BENCH_REPEAT (1) rounds of that: each server's best rate and lowest CPU per
# frame are shown (another process on a shared machine only ever slows a run
# down), lost/duplicated/invented are summed over the rounds, the latency run
# is made once per round and each round shown.
# Each program runs in each host of BENCH_HOSTS ("headless window"; window is
# the window on the offscreen platform, xvfb the window on an X display of
# its own), named S1:headless, S1:window and so on. The closing table holds
# the figures of the issue's table (99 connections back to back, CPU per frame
# at 20,000 frames/s, the slowest first reply when 99 connect at once, and
# connect + frame + close churn) with each one's ratio to the reference.
# BENCH_PARTS=many (not in the default run: a minute and some GB of day files
# per host) measures MaxConnections=10000 instead: 9,000 gateways sending a
# frame every 10 s beside 1,000 pushing back to back (10,000 connections from
# 16 source addresses, 6 of the 9,000 reconnecting every 0.5 s), for
# BENCH_MANY_SECONDS (20): frames/s, CPU per frame, the program's VmRSS before
# and after the 10,000 connect, the newcomers' first reply p50/p99, and the
# Gateways page's refresh with 10,000 rows (bench_gateways_page, offscreen).
# BENCH_SECONDS (5), BENCH_SERVER_CPU (2), BENCH_LOAD_CPUS (3-6), STOWLINE_BUILD_DIR (build-bench);
# BENCH_PARTS ("rates cpu latency churn") picks parts, BENCH_CONNS ("1 6 99") and
# BENCH_SHAPES ("56:gateway 256:gateway 256:sensor") the rates' cases; without
# the rates, the latency part takes the ceilings from BENCH_CEILINGS (one
# frames/s figure per program, then the reference's).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${STOWLINE_BUILD_DIR:-build-bench}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target stowline stowline_images bench_loadgen bench_refserver bench_churn \
  bench_gateways_page >/dev/null
programs=()
for p in "${@:-$build/stowline}"; do programs+=("$(realpath "$p")"); done
np=${#programs[@]}
secs=${BENCH_SECONDS:-5}
repeat=${BENCH_REPEAT:-1}
server_cpu=${BENCH_SERVER_CPU:-2}
load_cpus=${BENCH_LOAD_CPUS:-3-6}
conns=${BENCH_CONNS:-1 6 99}
shapes=${BENCH_SHAPES:-56:gateway 256:gateway 256:sensor}
loadgen=$build/bench/bench_loadgen
refserver=$build/bench/bench_refserver
churn=$build/bench/bench_churn
hosts=${BENCH_HOSTS:-headless window}
source scripts/program-copy.sh
# The machine may be shared: the servers and the load run a little ahead of other work.
pin="nice -n -5 taskset -c $server_cpu"

work=$(mktemp -d)
pid=
xvfb_pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== programs"
for i in "${!programs[@]}"; do echo "  S$((i + 1)) = ${programs[$i]}"; done
echo "  hosts: $hosts; load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
if [[ $hosts == *xvfb* ]]; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "$!")
  read -r xvfb_pid <&3
  read -r xvfb_display <&3
fi

# start_server KIND MODE: KIND S1..Sn (a program), reference or discard; MODE
# gateway|sensor. Sets pid, port and data (the backup folder; empty for
# discard). Tries again when the server does not come up (a port taken in the
# meantime).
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
    S*)
      local index=${kind%%:*} host=${kind#*:} flags=() platform=offscreen display=
      stowline_program_copy "${programs[${index#S} - 1]}" "$work/run" 1
      [[ $mode == sensor ]] && printf 'SaveBySensors=1\r\n' >>"$work/run/prog/Setup.ini"
      [[ $mode == many ]] && printf 'MaxConnections=10000\r\n' >>"$work/run/prog/Setup.ini"
      data=$work/run/data
      [[ $host == headless ]] && flags=(--headless)
      [[ $host == xvfb ]] && platform=xcb display=:$xvfb_display
      QT_QPA_PLATFORM=$platform DISPLAY=$display XDG_CONFIG_HOME=$work/run/config \
        $pin "$work/run/prog/stowline" "${flags[@]}" >"$work/run/server.log" 2>&1 &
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
# add_checks A B: two lost/dup/invented texts summed ("-" when neither was checked).
add_checks() {
  [[ -z $1 || $1 == - ]] && { echo "$2"; return; }
  [[ $2 == - ]] && { echo "$1"; return; }
  awk -v a="$1" -v b="$2" 'BEGIN {split(a, x, "/"); split(b, y, "/"); print x[1] + y[1] "/" x[2] + y[2] "/" x[3] + y[3]}'
}
# best A B [low]: the better of the figure so far and a new one; a run that gave
# no figure (a server that did not answer) keeps the one so far.
best() {
  [[ -z $2 ]] && { echo "${1:-}"; return; }
  awk -v a="${1:-0}" -v b="$2" -v low="${3:-}" 'BEGIN {print (a == 0 || (low ? b < a : b > a)) ? b : a}'
}
ratio() { awk -v s="$1" -v r="$2" 'BEGIN {printf "%.2f", s / r}'; }

kinds=()
for i in $(seq "$np"); do
  for h in $hosts; do kinds+=("S$i:$h"); done
done
declare -A rate check rss cpu startup churned
parts=${BENCH_PARTS:-rates cpu latency churn}
read -r -a ceilings <<<"${BENCH_CEILINGS:-}"
for i in "${!ceilings[@]}"; do
  k=reference
  ((i < ${#kinds[@]})) && k=${kinds[$i]}
  rate[$k 56 gateway 99]=${ceilings[$i]}
done

if [[ $parts == *rates* ]]; then
echo "== frames/s pushed back to back, $secs s per run, best of $repeat, each server alone on CPU $server_cpu"
for shape in $shapes; do
  size=${shape%:*} mode=${shape#*:}
  for n in $conns; do
    for _ in $(seq "$repeat"); do
      for kind in "${kinds[@]}" reference discard; do
        [[ $kind == discard && $mode == sensor ]] && continue
        start_server "$kind" "$mode"
        res=$(load -n "$n" --frame "$size" $([[ $mode == sensor ]] && echo --by-sensor))
        key="$kind $size $mode $n"
        rate[$key]=$(best "${rate[$key]:-}" "$(field frames_per_s "$res")")
        check[$key]=$(add_checks "${check[$key]:-}" "$(check_text "$res")")
        if [[ $kind == S* ]]; then
          rss[$key]=$(best "${rss[$key]:-}" "$(awk '/^VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")")
        fi
        stop_server
      done
    done
  done
done

header=$(printf '%-18s %5s' case conns)
for k in "${kinds[@]}"; do header+=$(printf ' %11s' "$k"); done
header+=$(printf ' %9s %10s' reference discard)
for k in "${kinds[@]}"; do header+=$(printf ' %11s' "ratio $k"); done
header+="   lost/dup/invented (S.., reference); peak RSS MB (S..)"
echo "$header"
for shape in $shapes; do
  size=${shape%:*} mode=${shape#*:}
  for n in $conns; do
    r=${rate[reference $size $mode $n]}
    line=$(printf '%-18s %5d' "$size B, per $mode" "$n")
    for k in "${kinds[@]}"; do line+=$(printf ' %11s' "${rate[$k $size $mode $n]}"); done
    line+=$(printf ' %9s %10s' "$r" "$([[ $mode == sensor ]] && echo - || echo "${rate[discard $size $mode $n]}")")
    for k in "${kinds[@]}"; do line+=$(printf ' %11s' "$(ratio "${rate[$k $size $mode $n]}" "$r")"); done
    line+="  "
    for k in "${kinds[@]}" reference; do line+=" ${check[$k $size $mode $n]}"; done
    line+=";"
    for k in "${kinds[@]}"; do line+=" ${rss[$k $size $mode $n]}"; done
    echo "$line"
  done
done
fi

if [[ $parts == *cpu* ]]; then
echo "== CPU per frame at 20,000 frames/s (99 connections, 56 B, per gateway), lowest of $repeat"
for _ in $(seq "$repeat"); do
  for kind in "${kinds[@]}" reference; do
    start_server "$kind" gateway
    res=$(load -n 99 --frame 56 --rate 20000 --cpu-pid "$pid")
    stop_server
    cpu[$kind]=$(best "${cpu[$kind]:-}" "$(field cpu_us_per_frame "$res")" low)
    printf '  %-12s %6s us per frame (%s frames/s, lost/dup/invented %s)\n' "$kind" \
      "$(field cpu_us_per_frame "$res")" "$(field frames_per_s "$res")" "$(check_text "$res")"
  done
done
for kind in "${kinds[@]}"; do
  printf '  %-12s lowest %6s us, reference lowest %6s us, ratio %s\n' "$kind" "${cpu[$kind]}" \
    "${cpu[reference]}" "$(ratio "${cpu[$kind]}" "${cpu[reference]}")"
done
fi

if [[ $parts == *latency* ]]; then
echo "== WSetTime reply latency at 90 % of each server's ceiling (99 connections, 56 B:"
echo "   93 steady, 6 reconnecting every 0.5 s, each reconnect answered; the frames due are"
echo "   written every 10 ms, so they arrive in blocks as in the ceiling's runs; startup: the"
echo "   slowest reply to a reconnecting gateway's first connection, in the burst of all 99)"
for _ in $(seq "$repeat"); do
for kind in "${kinds[@]}" reference; do
  ceiling=${rate[$kind 56 gateway 99]:-}
  if [[ -z $ceiling || $ceiling == 0 ]]; then
    echo "  $kind: no ceiling for 56 B with 99 connections (run the rates or give BENCH_CEILINGS)"
    continue
  fi
  target=$(awk -v r="$ceiling" 'BEGIN {printf "%d", r * 0.9}')
  start_server "$kind" gateway
  res=$(load -n 99 --frame 56 --rate "$target" --tick 10 --reconnectors 6 --reconnect 0.5 \
    --reply-log "$work/replies.$kind")
  stop_server
  startup[$kind]=$(best "${startup[$kind]:-}" "$(field startup_reply_max_ms "$res")" low)
  printf '  %-12s at %7d frames/s: %s replies, p50 %s ms, p99 %s ms, max %s ms, startup %s ms, missing %s, wrong %s (%s frames/s, lost/dup/invented %s)\n' \
    "$kind" "$target" "$(field replies "$res")" "$(field reply_p50_ms "$res")" \
    "$(field reply_p99_ms "$res")" "$(field reply_max_ms "$res")" \
    "$(field startup_reply_max_ms "$res")" \
    "$(field missing_replies "$res")" "$(field wrong_replies "$res")" \
    "$(field frames_per_s "$res")" "$(check_text "$res")"
done
done
echo "  all rounds pooled (the same percentile rule as each round's):"
for kind in "${kinds[@]}" reference; do
  [[ -s $work/replies.$kind ]] || continue
  sort -g "$work/replies.$kind" | awk -v k="$kind" '{v[NR] = $1}
    END {i50 = int(0.5 * (NR - 1)) + 1; i99 = int(0.99 * (NR - 1)) + 1
      printf "  %-12s %4d replies, p50 %s ms, p99 %s ms, max %s ms\n", k, NR, v[i50], v[i99], v[NR]}'
done
fi

if [[ $parts == *churn* ]]; then
echo "== connect + frame + close churn, $secs s, 4 threads, best of $repeat"
for _ in $(seq "$repeat"); do
  for kind in "${kinds[@]}" reference; do
    start_server "$kind" gateway
    res=$(nice -n -5 taskset -c "$load_cpus" "$churn" --port "$port" --threads 4 --duration "$secs" | grep '^RESULT')
    stop_server
    churned[$kind]=$(best "${churned[$kind]:-}" "$(field per_s "$res")")
    printf '  %-12s %s connections/s (%s failed)\n' "$kind" "$(field per_s "$res")" "$(field failed "$res")"
  done
done
fi

if [[ $parts == *many* ]]; then
many_secs=${BENCH_MANY_SECONDS:-20}
echo "== 10,000 connections (MaxConnections=10000): 9,000 at a frame per 10 s, 1,000 back to back, $many_secs s"
for kind in "${kinds[@]}"; do
  start_server "$kind" many
  res=$(load -n 10000 --rate 900 --burst 1000 --reconnectors 6 --reconnect 0.5 --sources 16 \
    --duration "$many_secs" --rss-pid "$pid" --cpu-pid "$pid")
  rss_end=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  stop_server
  printf '  %-12s %s frames/s, %s us CPU per frame, VmRSS %s kB -> %s kB at 10,000 connected (%s B per connection), %s kB at the end\n' \
    "$kind" "$(field frames_per_s "$res")" "$(field cpu_us_per_frame "$res")" \
    "$(field rss_before_kb "$res")" "$(field rss_after_kb "$res")" \
    "$(field rss_per_conn_bytes "$res")" "$rss_end"
  printf '  %-12s newcomers: %s replies, p50 %s ms, p99 %s ms, max %s ms, missing %s, wrong %s; errors %s; lost/dup/invented %s\n' \
    "" "$(field replies "$res")" "$(field reply_p50_ms "$res")" "$(field reply_p99_ms "$res")" \
    "$(field reply_max_ms "$res")" "$(field missing_replies "$res")" \
    "$(field wrong_replies "$res")" "$(field errors "$res")" "$(check_text "$res")"
done
echo "  Gateways page, 10,000 rows (offscreen, in-process loopback connections):"
QT_QPA_PLATFORM=offscreen $pin "$build/bench/bench_gateways_page" 20 10000 | sed 's/^/    /'
fi

# The issue's table: each figure beside the reference's, the ratio in brackets
# (for CPU per frame and first reply, lower is better).
echo "== summary (99 gateways; load average $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
cell() {
  [[ -z $1 ]] && { printf ' %16s' -; return; }
  [[ -z $2 || $2 == 0 ]] && { printf ' %16s' "$1"; return; }
  printf ' %16s' "$1 ($(ratio "$1" "$2"))"
}
line=$(printf '%-34s' "")
for k in "${kinds[@]}" reference; do line+=$(printf ' %16s' "$k"); done
echo "$line"
row() {
  local title=$1 ref=$2
  shift 2
  local line
  line=$(printf '%-34s' "$title")
  for v in "$@"; do line+=$(cell "$v" "$ref"); done
  line+=$(printf ' %16s' "${ref:--}")
  echo "$line"
}
for shape in $shapes; do
  size=${shape%:*} mode=${shape#*:}
  vals=()
  for k in "${kinds[@]}"; do vals+=("${rate[$k $size $mode 99]:-}"); done
  row "$size B per $mode, frames/s" "${rate[reference $size $mode 99]:-}" "${vals[@]}"
done
vals=()
for k in "${kinds[@]}"; do vals+=("${cpu[$k]:-}"); done
row "CPU per frame at 20k/s, us" "${cpu[reference]:-}" "${vals[@]}"
vals=()
for k in "${kinds[@]}"; do vals+=("${startup[$k]:-}"); done
row "slowest first reply of 99, ms" "${startup[reference]:-}" "${vals[@]}"
vals=()
for k in "${kinds[@]}"; do vals+=("${churned[$k]:-}"); done
row "churn, connections/s" "${churned[reference]:-}" "${vals[@]}"
