# Sourced by the scripts that run the real program: a copy of the program
# folder in WORK/prog with its own Setup.ini (a free port, WORK/data/ as the
# backup folder). Sets `port`.
#   stowline_program_copy PROGRAM_DIR WORK SAVE_AS_UNIX_FORMAT
stowline_program_copy() {
  local from=$1 work=$2 unix=$3 p low
  port=
  # Below the range the kernel hands out to outgoing connections, and used by
  # no socket at all: a port that a connected socket holds cannot be bound
  # either, and the program would then not listen.
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range
  for _ in $(seq 100); do
    p=$((10000 + RANDOM % (low > 10100 ? low - 10000 : 100)))
    if [[ -z $(ss -tanH "sport = :$p") ]]; then port=$p; break; fi
  done
  [[ -n $port ]] || { echo "no free port found" >&2; return 1; }
  cp -r "$from" "$work/prog"
  rm -f "$work/prog/Setup.ini"
  mkdir -p "$work/data"
  printf '[setup]\r\npath=%s/data/\r\nPort=%s\r\nSaveAsUnixFormat=%s\r\n' "$work" "$port" "$unix" \
    >"$work/prog/Setup.ini"
}
