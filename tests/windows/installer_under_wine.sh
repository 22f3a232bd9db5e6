#!/usr/bin/env bash
# The installer under wine: a silent install with the service (/S /SERVICE)
# puts the program folder into Program Files with a Start-menu entry, an
# uninstall entry (icon, size, help) and the running service; installed
# again over a running window program and the running service, it stops
# both cleanly, puts the new executables in place and starts both again; a
# silent removal stops them, takes the files, the service and the entries
# away and leaves the user's settings and readings. Needs a display.
# usage: installer_under_wine.sh INSTALLER PROGRAM_DIR HOLD_FILE_EXE WINE64
set -euo pipefail
installer=$1 prog_dir=$2 hold=$3 wine=$4
work=$(mktemp -d)
keeper="" window=""
cleanup() {
  # What the installer started again holds the test's output open: it goes too.
  for p in $window $keeper $(windows_running); do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
unix() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
winvar() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
service_state() {
  "$wine" sc query Stowline 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}
wait_running() { for _ in $(seq 100); do [ "$(service_state)" = RUNNING ] && return 0; sleep 0.1; done; return 1; }
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Stowline'
value() {
  "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
# The installed window programs of this prefix (other prefixes may run theirs).
windows_running() {
  local pid
  for pid in $(pgrep -f 'Program Files.Stowline.stowline\.exe' || true); do
    tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "$pid"
  done
  return 0
}

# wine ends the services of a prefix once its last program has gone.
"$wine" "$hold" 'C:\keeper.txt' 170 > /dev/null &
keeper=$!
appdata=$(unix "$(winvar APPDATA)\\Stowline")
data=$(unix 'C:\ProgramData')/Stowline
mkdir -p "$appdata" "$data"
printf '[setup]\r\nPort=0\r\n' > "$appdata/Setup.ini"
printf '[setup]\r\nPort=0\r\n' > "$data/Setup.ini"

"$wine" "$installer" /S /SERVICE
prog=$(unix 'C:\Program Files\Stowline')
for f in stowline.exe stowline-cli.exe stowline-gateway.exe ON.gif README.txt; do
  [ -f "$prog/$f" ] || fail "$f is not in Program Files ($prog)"
done
menu=$(unix "$(winvar ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs\\Stowline")
[ -f "$menu/Stowline.lnk" ] || fail "no Start-menu entry in $menu"
[ "$(value DisplayName)" = Stowline ] || fail "no uninstall entry"
[[ "$(value DisplayIcon)" == *'stowline.exe",0' ]] || fail "DisplayIcon: $(value DisplayIcon)"
size=$(( $(value EstimatedSize) ))
[ "$size" -gt 1000 ] && [ "$size" -lt 20000 ] || fail "EstimatedSize $size KB"
[[ "$(value HelpLink)" == *README.txt ]] || fail "HelpLink: $(value HelpLink)"
version=$("$wine" "$prog/stowline-cli.exe" --version | tr -d '\r')
[ "$version" = "Stowline A21.1231" ] || fail "the installed program says \"$version\""
wait_running || fail "the service does not run after the install"
echo "installed: $version in $prog, $size KB, the service running"

# The window program runs from Program Files, an older build of it (marked,
# so that its replacement shows).
printf 'an older build' >> "$prog/stowline.exe"
"$wine" "$prog/stowline.exe" 2> "$work/window.err" &
window=$!
for _ in $(seq 300); do grep -q "listening on port" "$work/window.err" && break; sleep 0.1; done
grep -q "listening on port" "$work/window.err" || fail "the installed window program did not start"

"$wine" "$installer" /S 2> "$work/again.err"
status=0
timeout 15 tail --pid="$window" -f /dev/null || fail "the window program still runs"
wait "$window" || status=$?
window=""
[ "$status" -eq 0 ] || fail "the window program ended with status $status, not a clean stop"
cmp -s "$prog/stowline.exe" "$prog_dir/stowline.exe" || fail "the old stowline.exe is still in place"
# The program started again says so on the installer's stderr, which it shares.
for _ in $(seq 300); do grep -q "listening on port" "$work/again.err" && break; sleep 0.1; done
[ -n "$(windows_running)" ] && grep -q "listening on port" "$work/again.err" \
  || fail "the window program was not started again"
wait_running || fail "the service was not started again"
echo "over the running window and service: stopped cleanly, replaced, both started again"

# What a user keeps: settings and readings beside the program and per user.
mkdir -p "$prog/Korvane/2024/01"
printf '[setup]\r\nPort=7001\r\n' > "$prog/Setup.ini"
printf 'RTU00001_A_1,1704067200,1.5\r\n' > "$prog/Korvane/2024/01/20240101_RTU00001.csv"

# The uninstaller copies itself away and returns at once: its work is waited for.
"$wine" "$prog/uninstall.exe" /S
for _ in $(seq 300); do [ -e "$prog/uninstall.exe" ] || break; sleep 0.1; done
for _ in $(seq 100); do [ -z "$(windows_running)" ] && break; sleep 0.1; done
[ -z "$(windows_running)" ] || fail "the window program still runs after the removal"
[ ! -e "$prog/stowline.exe" ] && [ ! -e "$prog/uninstall.exe" ] || fail "program files left behind"
[ ! -e "$menu/Stowline.lnk" ] || fail "the Start-menu entry is left"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is left"
[ -z "$(service_state)" ] || fail "the service is left ($(service_state))"
[ -f "$appdata/Setup.ini" ] && [ -f "$data/Setup.ini" ] || fail "a user's Setup.ini was removed"
[ -f "$prog/Setup.ini" ] && [ -f "$prog/Korvane/2024/01/20240101_RTU00001.csv" ] \
  || fail "the settings or readings beside the program were removed"
echo "removed, the service too; settings and readings kept"
rm -rf "$prog" "$appdata" "$data"
