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

# The job system's tests once more under ThreadSanitizer (clang, build/tsan). Only the sources those tests
# link are compiled, not the whole core library, so this stays a small part of the run.
tsan="build/tsan"
mkdir -p "$tsan"
tsan_sources=(
  Source/Core/Private/Jobs/JobSystem.cpp Source/Core/Private/Log.cpp Source/Core/Private/Memory.cpp
  Source/Core/Private/BuildInfo.cpp Source/Core/Private/Module/ModuleSlots.cpp
  Source/Core/Private/Path/Path.cpp Source/Core/Private/Platform/Linux/Platform.cpp
  Source/Core/Private/Jobs/Tests/JobSystemTests.cpp
)
tsan_objects=()
tsan_pids=()
for source in "${tsan_sources[@]}"; do
  object="$tsan/$(echo "${source%.cpp}" | tr '/' '_').o"
  tsan_objects+=("$object")
  clang++-14 -std=c++20 -O1 -g -fsanitize=thread -fno-omit-frame-pointer -Wall -Wextra -Werror \
    -ISource/Core/Public -ISource/Core/Private $(pkg-config --cflags sdl2) -DQF_SOURCE_REVISION='"000000000000"' \
    -c "$source" -o "$object" &
  tsan_pids+=("$!")
done
for pid in "${tsan_pids[@]}"; do wait "$pid"; done
clang++-14 -fsanitize=thread "${tsan_objects[@]}" -lgtest -lgtest_main -lfmt $(pkg-config --libs sdl2) -pthread -ldl \
  -o "$tsan/JobsTests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan/JobsTests" --gtest_brief=1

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
