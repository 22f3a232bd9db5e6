#!/usr/bin/env bash
# The two programs as Windows sees them: stowline.exe a GUI-subsystem
# executable (no console opened for it), stowline-cli.exe a console one, read
# from each PE header; --help, /? and --version answered by both.
# usage: program_kinds.sh PROGRAM_DIR WINE64
set -euo pipefail
prog_dir=$1 wine=$2
fail() { echo "FAIL: $*"; exit 1; }
# The optional header's Subsystem: 2 bytes at 0x5C past the "PE\0\0" that
# the DOS header's e_lfanew (at 0x3C) points to. 2 GUI, 3 console.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
subsystem() {
  local pe
  pe=$(u32 "$1" 60)
  [ "$(od -An -c -j "$pe" -N4 "$1" | tr -d ' ')" = 'PE\0\0' ] || fail "$1 is no PE file"
  u16 "$1" $((pe + 0x5C))
}
for case in "stowline.exe 2" "stowline-cli.exe 3"; do
  set -- $case
  got=$(subsystem "$prog_dir/$1")
  [ "$got" = "$2" ] || fail "$1: subsystem $got, not $2"
  echo "$1: subsystem $got"
  for help in --help '/?'; do
    out=$("$wine" "$prog_dir/$1" "$help" 2>/dev/null | tr -d '\r') || fail "$1 $help: exit status $?"
    [[ "$out" == "usage: $1 "* ]] || fail "$1 $help says: $out"
  done
  version=$("$wine" "$prog_dir/$1" --version | tr -d '\r')
  [ "$version" = "Stowline A21.1231" ] || fail "$1 --version says \"$version\""
  status=0
  "$wine" "$prog_dir/$1" --bogus >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "$1 --bogus: exit status $status, not 2"
done
# Only the console program has the service mode; the window program refuses it.
status=0
"$wine" "$prog_dir/stowline.exe" --service >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "stowline.exe --service: exit status $status"
echo "--help, /?, --version and a usage error answered by both"
