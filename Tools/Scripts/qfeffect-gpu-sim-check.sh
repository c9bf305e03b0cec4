#!/usr/bin/env bash
# Checks qfeffect gpu-sim on the Vulkan device: GPU counts arrive from the third frame (two frames after
# their copy), spawns beyond the capacity are dropped, CPU-fed counts are known at once, and a refused
# system prints its warning.
# With QFCOOK, a package cooked from the content runs the same from its cooked kernels: cooked from a copy of
# IMPORTED_DIR (the same content with its import cache filled, so the cook imports nothing again) when given,
# else from a copy of CONTENT_DIR imported afresh.
# Usage: qfeffect-gpu-sim-check.sh QFEFFECT CONTENT_DIR [QFCOOK [IMPORTED_DIR]]
set -euo pipefail
qfeffect="$1"
content="$2"
cook="${3:-}"
imported="${4:-}"
fail() { echo "qfeffect-gpu-sim-check: $*" >&2; exit 1; }
expect() { [ "$1" == "$2" ] || fail "expected '$2', got '$1'"; }

expect "$("$qfeffect" gpu-sim "$content" --capacity 64 --spawn 100 --frames 4 2>/dev/null)" "frame 0 alive - spawned -
frame 1 alive - spawned -
frame 2 alive 64 spawned 64
frame 3 alive 64 spawned 64"
expect "$("$qfeffect" gpu-sim "$content" --capacity 4096 --spawn 1000 --frames 3 --strips 8 2>/dev/null | tail -1)" \
  "frame 2 alive 1000 spawned 1000"
expect "$("$qfeffect" gpu-sim "$content" --capacity 64 --spawn 10 --frames 2 --cpu 2>/dev/null)" "frame 0 alive 10 spawned 10
frame 1 alive 10 spawned 10"
# Sorted once a frame: 3000 particles take 4096 entries, a key pass, the block sort and two merges.
expect "$("$qfeffect" gpu-sim "$content" --capacity 3000 --spawn 2500 --frames 3 --sort 2>/dev/null | tail -2)" "frame 2 alive 2500 spawned 2500
sortCapacity 4096 keys 65536 passes 4 sorted yes"
expect "$("$qfeffect" gpu-sim "$content" --capacity 1000 --spawn 700 --frames 1 --sort 2>/dev/null | tail -1)" \
  "sortCapacity 1024 keys 8192 passes 2 sorted yes"
rc=0; out="$("$qfeffect" gpu-sim "$content" --capacity 1000 --strips 3 2>&1)" || rc=$?
expect "$rc" 1
[[ "$out" == *"a particle system wasn't created (its 3 strips don't divide its capacity of 1000)"* ]] || fail "no refusal in '$out'"
rc=0; "$qfeffect" gpu-sim "$content" --capacity x >/dev/null 2>&1 || rc=$?
expect "$rc" 2
if [ -n "$cook" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  if [ -n "$imported" ]; then
    cp -r "$imported" "$work/Content"
  else
    cp -r "$content" "$work/Content"
    rm -rf "$work/Content/Library" "$work/Content/.assets.db"
  fi
  "$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
  for args in "--capacity 64 --spawn 100 --frames 4" "--capacity 3000 --spawn 2500 --frames 3 --sort"; do
    # shellcheck disable=SC2086
    expect "$("$qfeffect" gpu-sim "$work/Content.qfpak" $args 2>/dev/null)" \
      "$("$qfeffect" gpu-sim "$content" $args 2>/dev/null)"
  done
fi
echo "qfeffect-gpu-sim-check: ok"
