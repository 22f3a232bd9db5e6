#!/usr/bin/env bash
# Builds the protocol fuzz targets with clang and runs them for SECONDS (default
# 60) in all, split between them: the receive target on a copy of the
# committed corpus, the stream property target from nothing. Exits non-zero when it finds a crash
# or a failed check; the input is left in build-fuzz/.
set -euo pipefail
seconds="${1:-60}"
cd "$(dirname "$0")/../.."

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTOWLINE_FUZZ=ON -DSTOWLINE_TESTS=OFF -DSTOWLINE_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_protocol fuzz_stream_property

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/corpus/* "$corpus"/

# The same options as scripts/test.sh, which says why intercept_tls_get_addr=0.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
half=$(((seconds + 1) / 2))
build-fuzz/tests/fuzz/fuzz_protocol -max_total_time="$half" -max_len=2048 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/ "$corpus"
property_corpus="$(mktemp -d)"
trap 'rm -rf "$corpus" "$property_corpus"' EXIT
build-fuzz/tests/fuzz/fuzz_stream_property -max_total_time="$((seconds - half > 0 ? seconds - half : 1))" \
  -max_len=1024 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/property- "$property_corpus"
