#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own: Xvfb picks a free display
# number itself (-displayfd), as the machine may be shared, and is stopped
# when the command ends.
#   bash scripts/with-xvfb.sh WIDTHxHEIGHTxDEPTH COMMAND [ARGS...]
set -euo pipefail
screen=$1
shift
xvfb=
cleanup() { [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
exec 3< <(Xvfb -displayfd 1 -screen 0 "$screen" -nolisten tcp 2>/dev/null & echo "$!")
read -r xvfb <&3
read -r display <&3 || { echo "with-xvfb.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
unset XAUTHORITY
status=0
"$@" || status=$?
exit "$status"
