#!/usr/bin/env bash
# Builds the unit tests and fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# in build/asan, runs the tests once, then runs each fuzz target for a short bounded time on its corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
bash Tools/Scripts/install-deps.sh
jobs="${QF_JOBS:-$(nproc)}"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQF_SANITIZE=ON -DQF_BUILD_FUZZERS=ON -DQF_BUILD_BENCHMARKS=OFF >/dev/null
ninja -C build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs"

seconds="${QF_FUZZ_SECONDS:-20}"
ran=0
while IFS= read -r fuzzer; do
  [ -n "$fuzzer" ] || continue
  corpus_src="$(cat "build/asan/fuzz/$fuzzer.corpus" 2>/dev/null || true)"
  work="build/asan/fuzz/$fuzzer.work"
  mkdir -p "$work"
  [ -n "$corpus_src" ] && [ -d "$corpus_src" ] && cp -r "$corpus_src"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $fuzzer for ${seconds}s"
  "build/asan/bin/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$work" \
    > "build/asan/fuzz/$fuzzer.log" 2>&1 || { tail -50 "build/asan/fuzz/$fuzzer.log"; echo "fuzz: $fuzzer FAILED"; exit 1; }
  ran=$((ran + 1))
done < <(cat build/asan/fuzz/list.txt 2>/dev/null || true)
echo "fuzz: $ran passed, 0 failed"
