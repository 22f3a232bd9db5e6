#!/usr/bin/env bash
# clang-tidy 14 with the repository's .clang-tidy over the product code of a
# build's compile_commands.json (default build-test/), in parallel. Fails on
# any finding, except a function over the complexity limit that
# scripts/tidy-complexity-allow.txt names; a named function that is no longer
# over the limit fails too, so that the list only shrinks.
#   bash scripts/check-tidy.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-test}
allow=scripts/tidy-complexity-allow.txt
# The product folders; tests, tools and benchmarks are not held to these checks.
product='(app|core|headless|mqtt|net|platform|protocol|recording|settings|ui|window_rules)'
tidy=run-clang-tidy-14
command -v "$tidy" >/dev/null || tidy=run-clang-tidy
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# -Wno-error: the build's -Werror is GCC's; clang's own warnings are not the gate.
"$tidy" -p "$build" -j"${STOWLINE_TIDY_JOBS:-$(nproc)}" -quiet -extra-arg=-Wno-error \
  -header-filter="^$root/$product/" "^$root/$product/" >"$log" 2>&1 || true
# One line per finding (a header's findings come once per file that includes it).
mapfile -t findings < <(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E ': (warning|error):' | sort -u)
mapfile -t allowed < <(grep -vE '^\s*(#|$)' "$allow")
status=0
declare -A seen=()
for line in "${findings[@]}"; do
  if [[ "$line" =~ ^$root/([^:]+):[0-9]+:[0-9]+:\ warning:\ function\ \'([^\']+)\'\ has\ cognitive\ complexity ]]; then
    key="${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
    if printf '%s\n' "${allowed[@]}" | grep -qxF "$key"; then
      seen[$key]=1
      continue
    fi
  fi
  echo "${line#"$root/"}"
  status=1
done
if ((status != 0)); then
  # The compiler's own errors, when clang could not parse a file.
  if grep -q 'error:' <<<"$(printf '%s\n' "${findings[@]}")"; then
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -B2 -A4 ': error:' | head -40
  fi
  echo "clang-tidy: the findings above fail the check. Fix the code (break a long function into"
  echo "named steps); a finding that is wrong can be silenced on its line with"
  echo "// NOLINT(<check>) and a comment saying why. Run: bash scripts/check-tidy.sh"
fi
for key in "${allowed[@]}"; do
  if [[ -z "${seen[$key]:-}" ]]; then
    echo "$allow: '$key' is no longer over the complexity limit (or is gone): remove its line."
    status=1
  fi
done
if ((status == 0)); then
  echo "clang-tidy: no findings (${#allowed[@]} functions on the complexity allow-list)"
fi
exit "$status"
