#!/usr/bin/env bash
# The broker output's bench, all in one run on one machine:
#   1. gateway throughput with the broker output off and on, side by side: the
#      real program (offscreen) under bench_loadgen, 99 connections pushing
#      56-byte frames back to back, the CSV lines checked; with it on, a local
#      mosquitto and a counting subscriber, and the time the output takes to
#      have every reading at the subscriber. Rounds alternate off and on; each
#      side's best rate is shown (another process on a shared machine only
#      ever slows a run down), and the ratio on/off.
#   2. scale-out: 3 instances x 99 gateways at a fixed rate into one
#      mosquitto, one subscriber counting: readings per second arriving, and
#      lost (day file lines that never arrived) once everything is in.
# usage: bench/mqtt.sh [PROGRAM_DIR]   (default: BUILD/stowline of a Release build)
# BENCH_SECONDS (5) per run, BENCH_REPEAT (3) rounds of part 1,
# BENCH_SCALE_RATE (10000) frames/s per instance in part 2, BENCH_SCALE_SECONDS (10),
# BENCH_PARTS ("throughput scale"), STOWLINE_BUILD_DIR (build-bench); part 1 pins the
# program to BENCH_SERVER_CPU (2), the load to BENCH_LOAD_CPUS (3-6) and the broker and
# the subscriber to BENCH_BROKER_CPUS (7-8), so that they do not take the program's core.
# The broker is started with a configuration of its own on a free loopback
# port, never the system's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${STOWLINE_BUILD_DIR:-build-bench}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWLINE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target stowline stowline_images bench_loadgen bench_mqtt_subscriber >/dev/null
program=$(realpath "${1:-$build/stowline}")
secs=${BENCH_SECONDS:-5}
repeat=${BENCH_REPEAT:-3}
scale_rate=${BENCH_SCALE_RATE:-10000}
scale_secs=${BENCH_SCALE_SECONDS:-10}
parts=${BENCH_PARTS:-throughput scale}
server_cpu=${BENCH_SERVER_CPU:-2}
load_cpus=${BENCH_LOAD_CPUS:-3-6}
broker_cpus=${BENCH_BROKER_CPUS:-7-8}
loadgen=$build/bench/bench_loadgen
subscriber=$build/bench/bench_mqtt_subscriber
source scripts/program-copy.sh

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  local p low
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range
  for _ in $(seq 100); do
    p=$((10000 + RANDOM % (low > 10100 ? low - 10000 : 100)))
    [[ -z $(ss -tanH "sport = :$p") ]] && { echo "$p"; return; }
  done
  return 1
}

# The broker: unlimited queues, so that a slow subscriber is not what loses.
broker_port=$(free_port)
mkdir -p "$work/broker"
{
  echo "listener $broker_port 127.0.0.1"
  echo "allow_anonymous true"
  echo "persistence false"
  echo "max_queued_messages 0"
  echo "log_dest file $work/broker/broker.log"
  [[ $(id -u) -eq 0 ]] && echo "user root"
} >"$work/broker/mosquitto.conf"
taskset -c "$broker_cpus" /usr/sbin/mosquitto -c "$work/broker/mosquitto.conf" &
pids+=($!)
for _ in $(seq 100); do
  [[ -n $(ss -ltnH "sport = :$broker_port") ]] && break
  sleep 0.05
done

sub_pid=
start_subscriber() {
  taskset -c "$broker_cpus" "$subscriber" "$broker_port" 'stowline/#' >"$work/sub.log" &
  sub_pid=$!
  for _ in $(seq 100); do
    grep -q SUBSCRIBED "$work/sub.log" 2>/dev/null && return
    sleep 0.05
  done
}
# Readings the subscriber has counted so far.
received() { awk '/^SECOND/ {sub("readings=", "", $3); n += $3} END {print n + 0}' "$work/sub.log"; }
stop_subscriber() {
  kill "$sub_pid" 2>/dev/null || true
  wait "$sub_pid" 2>/dev/null || true
}

# start_program DIR MQTT(0|1) [CPUS]: a copy of the program in DIR; sets prog_pid, prog_port.
start_program() {
  local dir=$1 mqtt=$2 cpus=${3:-0-$(($(nproc) - 1))}
  mkdir -p "$dir"
  stowline_program_copy "$program" "$dir" 1
  prog_port=$port
  if ((mqtt)); then
    printf 'MqttHost=127.0.0.1\r\nMqttPort=%s\r\n' "$broker_port" >>"$dir/prog/Setup.ini"
  fi
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$dir/config taskset -c "$cpus" "$dir/prog/stowline" --headless \
    >"$dir/program.log" 2>&1 &
  prog_pid=$!
  for _ in $(seq 200); do
    [[ -n $(ss -ltnH "sport = :$prog_port") ]] && break
    sleep 0.05
  done
}
stop_program() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
best() { awk -v a="${1:-0}" -v b="${2:-0}" 'BEGIN {print (b > a) ? b : a}'; }
# wait_for_readings N TIMEOUT_S: until the subscriber has N readings; prints the seconds it took.
wait_for_readings() {
  local want=$1 start=$SECONDS
  while (($(received) < want && SECONDS - start < $2)); do sleep 0.2; done
  echo $((SECONDS - start))
}

if [[ $parts == *throughput* ]]; then
  echo "== gateway throughput, broker output off and on: 99 connections, 56 B frames back to back, $secs s per run, best of $repeat"
  declare -A rate check rounds
  drain_report=""
  for round in $(seq "$repeat"); do
    for mode in off on; do
      dir=$work/t-$round-$mode
      on=0
      [[ $mode == on ]] && on=1 && start_subscriber
      start_program "$dir" "$on" "$server_cpu"
      res=$(taskset -c "$load_cpus" "$loadgen" --port "$prog_port" -n 99 --threads 4 --frame 56 --duration "$secs" \
        --watch "$dir/data" --check | grep '^RESULT')
      rate[$mode]=$(best "${rate[$mode]:-}" "$(field frames_per_s "$res")")
      rounds[$mode]="${rounds[$mode]:-} $(field frames_per_s "$res")"
      check[$mode]="${check[$mode]:-} $(field lost "$res")/$(field duplicated "$res")/$(field invented "$res")"
      if ((on)); then
        lines=$(field lines "$res")
        got_during=$(received)
        took=$(wait_for_readings "$lines" 300)
        got=$(received)
        drain_report+="  round $round: $lines lines recorded, $got_during readings at the subscriber when the load ended, all $got after $took s more ($((got - lines)) over)"$'\n'
        stop_subscriber
      fi
      stop_program "$prog_pid"
    done
  done
  printf '%-10s %12s   %-40s %s\n' output "best f/s" "each round's frames/s" "lost/dup/invented per round (CSV check)"
  printf '%-10s %12s  %-40s %s\n' off "${rate[off]}" "${rounds[off]}" "${check[off]}"
  printf '%-10s %12s  %-40s %s\n' on "${rate[on]}" "${rounds[on]}" "${check[on]}"
  echo "on/off ratio: $(awk -v a="${rate[on]}" -v b="${rate[off]}" 'BEGIN {printf "%.2f", a / b}')"
  echo "broker output catching up after the load (QoS 1, at most 64 in flight):"
  printf '%s' "$drain_report"
fi

if [[ $parts == *scale* ]]; then
  echo "== scale-out: 3 instances x 99 gateways, $scale_rate frames/s each for $scale_secs s, one mosquitto, one counting subscriber"
  start_subscriber
  instance_pids=()
  loads=()
  for i in 1 2 3; do
    start_program "$work/s$i" 1
    instance_pids+=("$prog_pid")
    "$loadgen" --port "$prog_port" -n 99 --threads 2 --frame 56 --rate "$scale_rate" \
      --duration "$scale_secs" --watch "$work/s$i/data" --check >"$work/s$i/load.txt" &
    loads+=($!)
  done
  start=$SECONDS
  for l in "${loads[@]}"; do wait "$l"; done
  load_secs=$((SECONDS - start))
  total=0
  for i in 1 2 3; do
    res=$(grep '^RESULT' "$work/s$i/load.txt")
    echo "  instance $i: $(field frames "$res") frames, $(field lines "$res") lines, CSV lost/dup/invented $(field lost "$res")/$(field duplicated "$res")/$(field invented "$res")"
    total=$((total + $(field lines "$res")))
  done
  took=$(wait_for_readings "$total" 300)
  got=$(received)
  peak=$(awk '/^SECOND/ {sub("readings=", "", $3); if ($3 + 0 > m) m = $3 + 0} END {print m + 0}' "$work/sub.log")
  # Day file lines against the readings that arrived: at QoS 1 with nothing going
  # wrong none comes twice, so fewer arrived means lost.
  lost=$((total > got ? total - got : 0))
  echo "  readings: $total in the day files, $got at the subscriber ($((got > total ? got - total : 0)) over), lost $lost"
  echo "  readings/s at the subscriber: $(awk -v n="$got" -v s="$((load_secs + took))" 'BEGIN {printf "%.0f", n / s}') on average over $((load_secs + took)) s, peak second $peak; all in $took s after the load ended"
  for p in "${instance_pids[@]}"; do stop_program "$p"; done
  stop_subscriber
fi
