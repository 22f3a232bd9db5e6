#!/usr/bin/env bash
# Installs what is missing, builds Stowline with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
# promtool unpacked by install-deps.sh when Debian's package is not installed
export PATH="$PATH:$PWD/.cache/promtool/usr/bin"

jobs=$(nproc)
# Every tracked C/C++ file as clang-format makes it (a second or two).
format_status=0
bash scripts/check-format.sh || format_status=$?
# Warnings are errors (CMakeLists.txt), so a new one stops the build here.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTOWLINE_SANITIZE=ON >/dev/null
cmake --build build-test -j"$jobs"

export QT_QPA_PLATFORM=offscreen
# GCC 12 and LLVM 14 (Debian 12) take a dynamic TLS block that happens to start
# 16 bytes into a page for an old glibc header and the leak check dies reading
# it ("Tracer caught signal 11") after a test has passed; not intercepting
# __tls_get_addr avoids that.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
log="build-test/ctest-output.log"
status=0
(cd build-test && ctest --output-on-failure -j"$jobs") 2>&1 | tee "$log" || status=$?
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)

# Beside the package test (a build and an install, none of it timed): the
# protocol fuzz target, built with clang's libFuzzer, for a bounded time (one
# core), and clang-tidy over the product code. Their output follows the
# package test's.
fuzz_log=build-test/fuzz.log
tidy_log=build-test/clang-tidy.log
fuzz_pid=
if [[ -f tests/fuzz/CMakeLists.txt ]]; then
  bash tests/fuzz/run.sh "${STOWLINE_FUZZ_SECONDS:-60}" >"$fuzz_log" 2>&1 &
  fuzz_pid=$!
fi
bash scripts/check-tidy.sh build-test >"$tidy_log" 2>&1 &
tidy_pid=$!

# The Debian package: built, installed, run by a user of its own and removed.
# It needs root (as in CI) and says so when it skips.
package_status=0
STOWLINE_JOBS=$jobs timeout 900 bash tests/package/run.sh || package_status=$?
if ((package_status == 77)); then
  package_status=0
elif ((package_status != 0)); then
  echo "The package test failed (exit $package_status)."
fi

fuzz_status=0
if [[ -n "$fuzz_pid" ]]; then
  wait "$fuzz_pid" || fuzz_status=$?
  if ((fuzz_status != 0)); then
    cat "$fuzz_log"
    echo "The protocol fuzz target failed (exit $fuzz_status)."
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$fuzz_log" || tail -3 "$fuzz_log"
  fi
fi
tidy_status=0
wait "$tidy_pid" || tidy_status=$?
cat "$tidy_log"

# The Windows build and its tests under wine (tests/windows/run.sh): the core
# suites, the Win32 layer, stowline.exe --headless driven by the simulator,
# the installer installed and removed.
windows_status=0
timeout 600 bash tests/windows/run.sh || windows_status=$?
if ((windows_status != 0)); then
  echo "The Windows tests failed (exit $windows_status)."
fi

if ((format_status != 0)); then
  echo "The format check failed: run the clang-format command it printed above."
fi
if ((tidy_status != 0)); then
  echo "The clang-tidy check failed (its findings are above; bash scripts/check-tidy.sh)."
fi
# Repeat ctest's count last, so that it is the closing line of the run.
if [[ -n "$summary" ]]; then
  failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
  echo "ctest: $((total - failed)) passed, $failed failed"
fi
if ((status != 0 || fuzz_status != 0 || package_status != 0 || windows_status != 0 ||
  format_status != 0 || tidy_status != 0)); then
  exit 1
fi
