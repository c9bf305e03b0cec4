#!/usr/bin/env bash
# Builds the unit tests and fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# in build/asan, runs the tests once, then shares a fixed fuzz time among the fuzz targets.
# Usage: sanitize.sh [--build]   (--build: only configures and builds build/asan, without phase markers and
# without installing anything, ninja taking this process's place; .ci/run starts it beside the release half)
# Environment: QF_JOBS (build jobs, default: the cores), QF_TEST_JOBS (tests run at once, default twice QF_JOBS,
# as in test.sh), QF_FUZZ_BUDGET (seconds for the whole
# fuzz phase, default 360), QF_FUZZ_PARALLEL (fuzz targets run at once, default 2).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
jobs="${QF_JOBS:-$(nproc)}"
test_jobs="${QF_TEST_JOBS:-$(( jobs * 2 ))}"

# Configures and builds build/asan ("exec": ninja replaces this process, so a signal to it reaches ninja, which
# ends its compiles and keeps what is done). One build at a time holds build/asan.lock, which the compilers
# inherit: a build stopped beside the release half is waited for here, never run twice at once in the tree.
asan_build() {
  local lock
  mkdir -p build/asan
  exec {lock}>build/asan.lock
  flock "$lock"
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DQF_SANITIZE=ON -DQF_BUILD_FUZZERS=ON -DQF_BUILD_BENCHMARKS=OFF >/dev/null
  [ "${1:-}" != exec ] || exec ninja -C build/asan -j "$jobs"
  ninja -C build/asan -j "$jobs"
  exec {lock}>&-
}
if [ "${1:-}" = "--build" ]; then
  asan_build exec
fi

source Tools/Scripts/phase.sh
qf_phase install
bash Tools/Scripts/install-deps.sh

qf_phase "sanitizer build"
asan_build

# Starts a command in the background, first waiting for the oldest in the array named by $1 while $jobs of
# them run; the command's process id joins the array.
start_capped() {
  local -n started="$1"
  shift
  if [ "${#started[@]}" -ge "$jobs" ]; then
    wait "${started[0]}"
    started=("${started[@]:1}")
  fi
  "$@" &
  started+=("$!")
}

# Compiles the sources after "--" for a ThreadSanitizer program, at most $jobs at once, with the common flags and
# those before "--"; each object is build/tsan/PREFIX<the source's path, / as _>.o, listed in tsan_objects.
tsan_compile() {
  local prefix="$1" flags=() pids=() source object
  shift
  while [ "$1" != -- ]; do flags+=("$1"); shift; done
  shift
  tsan_objects=()
  for source in "$@"; do
    object="$tsan/$prefix$(echo "${source%.cpp}" | tr '/' '_').o"
    tsan_objects+=("$object")
    start_capped pids clang++-14 -std=c++20 -O1 -g -fsanitize=thread -fno-omit-frame-pointer -Wall -Wextra -Werror \
      -ISource/Core/Public -ISource/Core/Private "${flags[@]}" -DQF_SOURCE_REVISION='"000000000000"' \
      -c "$source" -o "$object"
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
}

# The ThreadSanitizer programs (build/tsan): only the sources their tests link are compiled, each part's own.
tsan_build() {
  tsan_sources=(
    Source/Core/Private/Jobs/JobSystem.cpp Source/Core/Private/Log.cpp Source/Core/Private/Memory.cpp
    Source/Core/Private/BuildInfo.cpp Source/Core/Private/Module/ModuleSlots.cpp
    Source/Core/Private/Path/Path.cpp Source/Core/Private/Platform/Linux/Platform.cpp
    Source/Core/Private/Jobs/Tests/JobSystemTests.cpp
  )
  tsan_compile "" $(pkg-config --cflags sdl2) -- "${tsan_sources[@]}"
  clang++-14 -fsanitize=thread "${tsan_objects[@]}" -lgtest -lgtest_main -lfmt $(pkg-config --libs sdl2) -pthread -ldl \
    -o "$tsan/JobsTests"

  # The audio command ring and render snapshot under ThreadSanitizer: the producer and consumer on two threads.
  tsan_audio_sources=(
    Source/Audio/Private/Device/AudioCommands.cpp Source/Audio/Private/Tests/AudioRingTests.cpp
    Source/Core/Private/Jobs/JobSystem.cpp
    Source/Core/Private/Log.cpp Source/Core/Private/Memory.cpp Source/Core/Private/BuildInfo.cpp
    Source/Core/Private/Module/ModuleSlots.cpp Source/Core/Private/Path/Path.cpp
    Source/Core/Private/Platform/Linux/Platform.cpp
  )
  tsan_compile audio_ -ISource/Audio/Private/Device $(pkg-config --cflags sdl2) -- "${tsan_audio_sources[@]}"
  clang++-14 -fsanitize=thread "${tsan_objects[@]}" -lgtest -lgtest_main -lfmt $(pkg-config --libs sdl2) \
    -pthread -ldl -o "$tsan/AudioRingTests"

  # The audio system with its render and stream threads running while the game thread drives voices, streams and
  # deferred releases. Only the device layer and what it reads are compiled; unused functions are dropped at link
  # time (sections), so the engine code around the device layer need not come along.
  tsan_render_sources=(
    Source/Audio/Private/Device/AudioCommands.cpp Source/Audio/Private/Device/AudioSystem.cpp
    Source/Audio/Private/Device/AudioDevice.cpp Source/Audio/Private/Device/AudioMixer.cpp
    Source/Audio/Private/Device/AudioRenderVoice.cpp Source/Audio/Private/Device/AudioStream.cpp
    Source/Audio/Private/Device/AudioSpatial.cpp Source/Audio/Private/Device/AudioSpatializer.cpp
    Source/Audio/Private/Device/AudioChannelMatrix.cpp Source/Audio/Private/Engine/AudioVoiceEffects.cpp
    Source/Audio/Private/AudioClipData.cpp Source/Audio/Private/AudioSettingsCurrent.cpp
    Source/Audio/Private/Qoa.cpp Source/Audio/Private/OpusClip.cpp
    Source/Audio/Private/Tests/AudioRenderThreadTests.cpp
    Source/Core/Private/Log.cpp Source/Core/Private/Memory.cpp Source/Core/Private/BuildInfo.cpp
    Source/Core/Private/Module/ModuleSlots.cpp Source/Core/Private/Path/Path.cpp
    Source/Core/Private/Platform/Linux/Platform.cpp Source/Core/Private/Platform/Linux/File.cpp
    Source/Core/Private/Jobs/JobSystem.cpp Source/Core/Private/Math/Math.cpp
  )
  tsan_compile render_ -ffunction-sections -fdata-sections -ISource/Audio/Public -ISource/Audio/Private/Device \
    -ISource/Audio/Private/Engine $(pkg-config --cflags sdl2 opus) -- "${tsan_render_sources[@]}"
  clang++-14 -fsanitize=thread -Wl,--gc-sections "${tsan_objects[@]}" -lgtest_main -lgtest -lfmt \
    $(pkg-config --libs sdl2 opus) -pthread -ldl -o "$tsan/AudioRenderThreadTests"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

qf_phase "sanitizer tests"
# The ThreadSanitizer programs of the last phase compile meanwhile at idle priority, in the processor time the
# tests leave unused while they wait on their players, servers and timeouts.
tsan="build/tsan"
mkdir -p "$tsan"
set -m # its own process group, stopped whole if this script ends first
( qf_lower_priority
  tsan_build ) </dev/null >"$tsan/build.log" 2>&1 &
tsan_build_pid=$!
set +m
trap 'kill -- -"$tsan_build_pid" 2>/dev/null || true; qf_phase_mark "(end)"' EXIT
# LeakSanitizer's own tracer can crash at exit ("Tracer caught signal 11", then "LeakSanitizer has encountered
# a fatal error") while lavapipe's threads wind down under load. That is the runtime failing, not a finding:
# when it shows, the failed tests run once more and must pass then. Any other failure ends the run here.
# The tests' allocator keeps the memory it frees instead of handing it back to the system every few seconds:
# each hand-back unmaps pages and interrupts every core to flush their mappings, which costs the players and
# device tests about a tenth of their time here. Finding faults is the same either way.
asan_log="build/asan/ctest-output.log"
test_asan_options="$ASAN_OPTIONS:allocator_release_to_os_interval_ms=-1"
if ! ASAN_OPTIONS="$test_asan_options" ctest --test-dir build/asan --output-on-failure -j "$test_jobs" 2>&1 | tee "$asan_log"; then
  if grep -q "LeakSanitizer has encountered a fatal error" "$asan_log"; then
    echo "sanitizer tests: LeakSanitizer's tracer crashed; running the failed tests once more"
    ASAN_OPTIONS="$test_asan_options" ctest --test-dir build/asan --output-on-failure --rerun-failed -j "$test_jobs"
  else
    exit 1
  fi
fi

# Fuzzing: the budget is fixed however many targets there are. Each target gets an equal slice, so that
# with QF_FUZZ_PARALLEL running at once the phase ends within the budget. The first failure stops the
# phase: its log tail is printed and its reproducer stays in build/asan/fuzz/ (NAME-crash-*, NAME-oom-*,
# NAME-timeout-*).
qf_phase fuzz
fuzz_dir=build/asan/fuzz
budget="${QF_FUZZ_BUDGET:-360}"
parallel="${QF_FUZZ_PARALLEL:-2}"
fuzzers=()
while IFS= read -r line; do
  [ -n "$line" ] && fuzzers+=("$line")
done < <(cat "$fuzz_dir/list.txt" 2>/dev/null || true)
count=${#fuzzers[@]}
slice=1
if [ "$count" -gt 0 ]; then
  slice=$(( budget * parallel / count ))
  [ "$slice" -ge 1 ] || slice=1
fi
echo "fuzz: $count targets, ${slice}s each, $parallel at once (budget ${budget}s)"

declare -A running=()
passed=0
fuzz_start() {
  local fuzzer="$1" work corpus_src dict
  local -a extra=()
  work="$fuzz_dir/$fuzzer.work"
  corpus_src="$(cat "$fuzz_dir/$fuzzer.corpus" 2>/dev/null || true)"
  dict="$(cat "$fuzz_dir/$fuzzer.dict" 2>/dev/null || true)"
  if [ -n "$dict" ] && [ -f "$dict" ]; then
    extra+=("-dict=$dict")
  fi
  mkdir -p "$work"
  if [ -n "$corpus_src" ] && [ -d "$corpus_src" ]; then
    cp -r "$corpus_src"/. "$work"/ 2>/dev/null || true
  fi
  rm -f "$fuzz_dir/$fuzzer"-crash-* "$fuzz_dir/$fuzzer"-leak-* "$fuzz_dir/$fuzzer"-oom-* \
    "$fuzz_dir/$fuzzer"-timeout-* "$fuzz_dir/$fuzzer"-slow-unit-*
  echo "fuzz: $fuzzer for ${slice}s"
  "build/asan/bin/$fuzzer" -max_total_time="$slice" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$fuzz_dir/$fuzzer-" "${extra[@]}" "$work" >"$fuzz_dir/$fuzzer.log" 2>&1 &
  running[$!]="$fuzzer"
}
fuzz_stop_all() {
  local pid
  for pid in "${!running[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${!running[@]}"; do wait "$pid" 2>/dev/null || true; done
  running=()
}
fuzz_finish_one() {
  local pid="" status=0 fuzzer
  wait -n -p pid "${!running[@]}" || status=$?
  fuzzer="${running[$pid]}"
  unset "running[$pid]"
  if [ "$status" -ne 0 ]; then
    fuzz_stop_all
    tail -50 "$fuzz_dir/$fuzzer.log"
    echo "fuzz: $fuzzer FAILED (exit $status); log $fuzz_dir/$fuzzer.log"
    for artifact in "$fuzz_dir/$fuzzer"-*; do
      [ -f "$artifact" ] && echo "fuzz: reproducer $artifact"
    done
    echo "fuzz: $passed passed, 1 failed"
    exit 1
  fi
  passed=$((passed + 1))
}
for fuzzer in "${fuzzers[@]}"; do
  while [ "${#running[@]}" -ge "$parallel" ]; do fuzz_finish_one; done
  fuzz_start "$fuzzer"
done
while [ "${#running[@]}" -gt 0 ]; do fuzz_finish_one; done
echo "fuzz: $passed passed, 0 failed"

# Further sanitizer passes go below, each opening with its own qf_phase so ci-time.sh times it apart.

# The job system's tests once more under ThreadSanitizer (clang, build/tsan). Only the sources those tests
# link are compiled, not the whole core library, so this stays a small part of the run; a source the jobs
# code comes to need shows up here as a link error.
qf_phase tsan
if ! wait "$tsan_build_pid"; then
  cat "$tsan/build.log"
  echo "tsan: the ThreadSanitizer programs did not build" >&2
  exit 1
fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan/JobsTests" --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan/AudioRingTests" --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan/AudioRenderThreadTests" --gtest_brief=1
