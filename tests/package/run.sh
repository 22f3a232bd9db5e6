#!/usr/bin/env bash
# The Debian package end to end (needs root, as in CI): build it, install it
# with apt-get, run the installed program headless as an unprivileged user of
# its own with simulated gateways, look for the day files in that user's XDG
# data folder and Setup.ini in their XDG config folder, end it with SIGTERM,
# remove the package and check that nothing of it is left under /opt and /usr.
# Everything it made is taken away again, also when a check fails.
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or the package is
# installed here already and is not this test's to remove).
set -euo pipefail
cd "$(dirname "$0")/../.."

if [[ $(id -u) -ne 0 ]]; then
  echo "package test: skipped, installing a package needs root"
  exit 77
fi
# One run at a time on a machine: they install and remove the same package.
mkdir -p /run/lock
exec 9>/run/lock/stowline-package-test.lock
flock -w 300 9
if dpkg-query -W -f='${Status}' stowline 2>/dev/null | grep -q "install ok installed"; then
  echo "package test: skipped, stowline is installed on this machine and stays so"
  exit 77
fi

fail() {
  echo "package test: FAILED: $*" >&2
  exit 1
}

user=stowline-pkgtest
work=$(mktemp -d /tmp/stowline-pkgtest.XXXXXX)
home=$work/home
prog=
installed=0
cleanup() {
  if [[ -n $prog ]] && kill -0 "$prog" 2>/dev/null; then
    kill -KILL "$prog" 2>/dev/null || true
  fi
  if ((installed)); then
    apt-get purge -y -qq -o DPkg::Lock::Timeout=120 stowline >/dev/null 2>&1 || true
  fi
  if id "$user" >/dev/null 2>&1; then
    userdel "$user" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT

bash scripts/package.sh >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "scripts/package.sh"; }
grep -E '^[EWIPO]: ' "$work/package.log" || true  # what lintian said
deb=$(tail -1 "$work/package.log")
[[ -f $deb ]] || fail "scripts/package.sh wrote no package"
echo "package test: built $deb"

find /opt /usr -xdev | sort >"$work/before"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=120 "$(realpath "$deb")" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install"; }
installed=1
dpkg -L stowline | sort >"$work/files"
for f in /opt/stowline/stowline /opt/stowline/stowline-gateway /opt/stowline/OFF.gif \
  /usr/bin/stowline /usr/bin/stowline-gateway /usr/share/applications/stowline.desktop \
  /usr/share/icons/hicolor/64x64/apps/stowline.png /usr/lib/systemd/user/stowline.service \
  /usr/share/doc/stowline/copyright /usr/share/doc/stowline/changelog.gz; do
  [[ -e $f ]] || fail "$f is not installed"
done
[[ $(stowline --version) == "Stowline A21.1231" ]] || fail "stowline --version: $(stowline --version)"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /usr/lib/systemd/user/stowline.service >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "systemd-analyze verify stowline.service"; }
fi

# The user, with a home of their own and nothing else: no XDG variables, no display.
userdel "$user" >/dev/null 2>&1 || true
useradd --system --user-group --no-create-home --home-dir "$home" --shell /usr/sbin/nologin "$user"
chmod 755 "$work"
mkdir "$home"
chown "$user:$user" "$home"
as_user=(setpriv --reuid="$user" --regid="$user" --init-groups
  env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8)

# setpriv and env exec what follows, so $! is the program's own process.
"${as_user[@]}" stowline --headless >"$work/program.log" 2>&1 &
prog=$!
port=
for _ in $(seq 200); do
  kill -0 "$prog" 2>/dev/null || { cat "$work/program.log"; fail "the program ended at start"; }
  port=$(ss -ltnpH | grep "pid=$prog," | awk '{print $4}' | sed 's/.*://' | head -1 || true)
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || fail "the program does not listen"
echo "package test: the installed program listens on port $port"

"${as_user[@]}" timeout 60 stowline-gateway -n 2 -f 3 -r 20 -q "127.0.0.1:$port" >"$work/sim.log" 2>&1 ||
  { cat "$work/sim.log" "$work/program.log"; fail "the simulated gateways saw errors"; }

data=$home/.local/share/stowline
for id in RTU00001 RTU00002; do
  lines=0
  for _ in $(seq 50); do
    lines=$(find "$data/Korvane" -name "*_$id.csv" -exec cat {} + 2>/dev/null | wc -l)
    ((lines >= 6)) && break
    sleep 0.1
  done
  ((lines == 6)) || fail "$id: $lines reading lines under $data, not 6"
done
setup=$home/.config/stowline/Setup.ini
[[ -f $setup ]] || fail "no $setup"
grep -q '^Port=' "$setup" || fail "$setup has no Port line"
[[ $(stat -c %U "$setup") == "$user" ]] || fail "$setup does not belong to $user"
find /opt/stowline | sort | comm -23 - "$work/files" >"$work/extra"
[[ ! -s $work/extra ]] || fail "written beside the installed program: $(cat "$work/extra")"

kill -TERM "$prog"
for _ in $(seq 50); do kill -0 "$prog" 2>/dev/null || break; sleep 0.1; done
kill -0 "$prog" 2>/dev/null && fail "still running 5 s after SIGTERM"
status=0
wait "$prog" || status=$?
prog=
((status == 0)) || { cat "$work/program.log"; fail "exit status $status after SIGTERM"; }
echo "package test: readings in $data, settings in $setup, clean end on SIGTERM"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=120 stowline \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge"; }
installed=0
# Left behind: what is there now and was not before, unless another package
# owns it (installed meanwhile) or it is a cache that the menu and icon
# triggers rebuild; and any file of the package.
find /opt /usr -xdev | sort | comm -13 "$work/before" - |
  grep -v -E '/(mimeinfo|icon-theme)\.cache$' >"$work/new" || true
: >"$work/left"
while read -r f; do
  dpkg -S "$f" >/dev/null 2>&1 || echo "$f" >>"$work/left"
done <"$work/new"
while read -r f; do
  [[ -e $f && ! -d $f ]] && echo "$f" >>"$work/left"
done <"$work/files"
[[ ! -s $work/left ]] || fail "left behind after removal: $(sort -u "$work/left" | head -20)"
echo "package test: passed; removed without a trace under /opt and /usr"
