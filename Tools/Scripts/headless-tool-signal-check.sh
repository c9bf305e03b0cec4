#!/usr/bin/env bash
# A program on the shared headless device (LitSceneBench here) runs to the end and exits 0 after its ratio line,
# and SIGTERM or SIGINT (Ctrl-C) ends it while it draws, as the signal's default action would, leaving no temporary
# project behind.
# Usage: headless-tool-signal-check.sh LITSCENEBENCH
set -euo pipefail
bench="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# The runs' temporary projects go here, so what one leaves behind shows.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
status=0
"$bench" >"$work/full.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q "ratio LitScene.*ours/peer" "$work/full.txt"; then
  tail -n 20 "$work/full.txt"; echo "headless-tool-signal-check: the full run exited $status" >&2; exit 1
fi
if grep -q "no Vulkan device" "$work/full.txt"; then
  echo "headless-tool-signal-check: no Vulkan device here; the signals aren't checked"; exit 0
fi
# Job control on, so the background run keeps SIGINT (without it a script's background jobs ignore it).
set -m
for signal in TERM INT; do
  "$bench" --benchmark_repetitions=100 >"$work/$signal.txt" 2>&1 &
  pid=$!
  # The run makes its temporary project before it starts the device and draws: once the project is there, a
  # couple of seconds later the run is drawing (each benchmark draws for seconds on end).
  for _ in $(seq 1 600); do
    [ -n "$(ls -A "$TMPDIR")" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 2
  kill -s "$signal" "$pid"
  ended=0
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || { ended=1; break; }
    sleep 0.1
  done
  if [ "$ended" -ne 1 ]; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "headless-tool-signal-check: SIG$signal didn't end the run within 30 s" >&2; exit 1
  fi
  status=0
  wait "$pid" || status=$?
  expected=$((128 + $(kill -l "$signal")))
  if [ "$status" -ne "$expected" ]; then
    tail -n 20 "$work/$signal.txt"
    echo "headless-tool-signal-check: SIG$signal ended the run with $status, not $expected" >&2; exit 1
  fi
  if [ -n "$(ls -A "$TMPDIR")" ]; then
    ls -A "$TMPDIR"; echo "headless-tool-signal-check: SIG$signal left the temporary project behind" >&2; exit 1
  fi
done
echo "headless-tool-signal-check: the full run exits 0; SIGTERM and SIGINT end a run"
