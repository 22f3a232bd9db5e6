#!/usr/bin/env bash
# The installer under wine: a silent install puts the program folder into
# Program Files with a Start-menu entry and an uninstall entry; a silent
# removal takes them away and leaves the user's settings and readings.
# usage: installer_under_wine.sh INSTALLER WINE64
set -euo pipefail
installer=$1 wine=$2
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
fail() { echo "FAIL: $*"; exit 1; }
unix() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
winvar() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

"$wine" "$installer" /S
"$wineserver" -w
prog=$(unix 'C:\Program Files\Stowline')
[ -f "$prog/stowline.exe" ] && [ -f "$prog/stowline-gateway.exe" ] && [ -f "$prog/ON.gif" ] \
  || fail "the program folder is not in Program Files ($prog)"
menu=$(unix "$(winvar ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs\\Stowline")
[ -f "$menu/Stowline.lnk" ] || fail "no Start-menu entry in $menu"
"$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Stowline' \
  /v DisplayName >/dev/null 2>&1 || fail "no uninstall entry"
version=$("$wine" "$prog/stowline.exe" --version | tr -d '\r')
[ "$version" = "Stowline A21.1231" ] || fail "the installed program says \"$version\""
echo "installed: $version in $prog"

# What a user keeps: settings and readings beside the program and per user.
appdata=$(unix "$(winvar APPDATA)\\Stowline")
mkdir -p "$appdata" "$prog/Korvane/2024/01"
printf '[setup]\r\nPort=7000\r\n' > "$appdata/Setup.ini"
printf '[setup]\r\nPort=7001\r\n' > "$prog/Setup.ini"
printf 'RTU00001_A_1,1704067200,1.5\r\n' > "$prog/Korvane/2024/01/20240101_RTU00001.csv"

# The uninstaller copies itself away and returns; wineserver -w waits for it.
"$wine" "$prog/uninstall.exe" /S
"$wineserver" -w
[ ! -e "$prog/stowline.exe" ] && [ ! -e "$prog/uninstall.exe" ] || fail "program files left behind"
[ ! -e "$menu/Stowline.lnk" ] || fail "the Start-menu entry is left"
! "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Stowline' \
  >/dev/null 2>&1 || fail "the uninstall entry is left"
[ -f "$appdata/Setup.ini" ] || fail "the per-user Setup.ini was removed"
[ -f "$prog/Setup.ini" ] && [ -f "$prog/Korvane/2024/01/20240101_RTU00001.csv" ] \
  || fail "the settings or readings beside the program were removed"
echo "removed; settings and readings kept"
rm -rf "$prog" "$appdata"
