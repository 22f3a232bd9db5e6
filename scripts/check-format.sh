#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format 14 makes
# of it with the repository's .clang-format, and says how to fix it.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null || format=clang-format
mapfile -t files < <(git ls-files '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
bad=()
for f in "${files[@]}"; do
  if ! "$format" --dry-run --Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done
if ((${#bad[@]} > 0)); then
  echo "Not formatted by $format (.clang-format): ${#bad[@]} file(s):"
  printf '  %s\n' "${bad[@]}"
  echo "Fix with:  $format -i ${bad[*]}"
  exit 1
fi
echo "clang-format: ${#files[@]} files formatted"
