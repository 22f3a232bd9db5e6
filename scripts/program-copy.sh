# Sourced by the scripts that run the real program: a copy of the program
# folder in WORK/prog with its own Setup.ini (a free port, WORK/data/ as the
# backup folder). Sets `port`.
#   stowline_program_copy PROGRAM_DIR WORK SAVE_AS_UNIX_FORMAT
stowline_program_copy() {
  local from=$1 work=$2 unix=$3 p
  port=
  for _ in $(seq 100); do
    p=$((20000 + RANDOM % 40000))
    if [[ -z $(ss -ltnH "sport = :$p") ]]; then port=$p; break; fi
  done
  [[ -n $port ]] || { echo "no free port found" >&2; return 1; }
  cp -r "$from" "$work/prog"
  rm -f "$work/prog/Setup.ini"
  mkdir -p "$work/data"
  printf '[setup]\r\npath=%s/data/\r\nPort=%s\r\nSaveAsUnixFormat=%s\r\n' "$work" "$port" "$unix" \
    >"$work/prog/Setup.ini"
}
