#!/usr/bin/env bash
# Installs what is missing, builds Stowline with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTOWLINE_SANITIZE=ON >/dev/null
cmake --build build-test -j"$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
(cd build-test && ctest --output-on-failure -j"$jobs")

# The protocol fuzz target, built with clang's libFuzzer, runs for a bounded time.
if [[ -f tests/fuzz/CMakeLists.txt ]]; then
  bash tests/fuzz/run.sh "${STOWLINE_FUZZ_SECONDS:-60}"
fi
