#!/usr/bin/env bash
# Cooks a copy of the sample content and runs qfeffect agree over it: the agreement effect (random, noise,
# arithmetic and source attributes, one CPU and one GPU system) matches every particle on both sides within
# the tolerances; an effect whose values the two sides compute differently (the sine lattice hash, which
# magnifies the device's sine error) is caught with exit 1; a packaged path has no other side to compile;
# and SIGTERM or SIGINT stop a long run at once with exit 128 + the signal.
# Usage: qfeffect-agree-check.sh QFCOOK QFEFFECT CONTENT_DIR
set -euo pipefail
cook="$1"; qfeffect="$2"; content="$3"
fail() { echo "qfeffect-agree-check: $*" >&2; exit 1; }
expect() { [ "$1" == "$2" ] || fail "expected '$2', got '$1'"; }
work="$(mktemp -d)"
runner=""
trap '[ -n "$runner" ] && kill -KILL "$runner" 2>/dev/null; rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
rm -rf "$work/Content/Library" "$work/Content/.assets.db"
"$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
pkg="$work/Content.qfpak"
effect="$work/Content/Assets/Effects/Test/Agree.qfvfx"

out="$("$qfeffect" agree --package "$pkg" "$effect" --frames 12)" || fail "the sides disagree: $out"
[[ "$out" =~ ^matched\ ([0-9]+)/([0-9]+),\ largest\ difference\ [0-9.e+-]+$ ]] || fail "unexpected output '$out'"
[ "${BASH_REMATCH[1]}" == "${BASH_REMATCH[2]}" ] && [ "${BASH_REMATCH[1]}" -gt 10 ] || fail "too few matched in '$out'"

# The sine lattice hash multiplies the device's sine error by 43758: beyond the noise tolerance.
sed 's/"gradientnoise 1 2 17"/"gradientnoise 1 1 17"/; s/"const 1 0x40800000",/"const 1 0x447a0000",/' "$effect" >"$work/Content/Assets/Effects/Test/Skew.qfvfx"
rc=0; out="$("$qfeffect" agree --package "$pkg" "$work/Content/Assets/Effects/Test/Skew.qfvfx" 2>/dev/null)" || rc=$?
expect "$rc" 1
echo "$out" | grep -q "noiseValue\[0\]" || fail "no disagreeing value named in '$out'"
echo "$out" | tail -1 | grep -q "^matched [0-9]*/[0-9]*, largest difference" || fail "no summary in '$out'"

rc=0; out="$("$qfeffect" agree --package "$pkg" project://Assets/Effects/Test/Agree.qfvfx 2>/dev/null)" || rc=$?
expect "$rc" 1
expect "$out" "ERROR: 'project://Assets/Effects/Test/Agree.qfvfx': the other side is compiled from the effect's source, so name its .qfvfx file"
rc=0; "$qfeffect" agree --package "$pkg" "$effect" --frames x >/dev/null 2>&1 || rc=$?
expect "$rc" 2

# A stop signal ends a run of a million frames promptly, in order, with 128 + the signal's number.
for signal in TERM INT; do
  "$qfeffect" simulate --package "$pkg" "$effect" --frames 1000000 >"$work/long.txt" 2>/dev/null &
  runner=$!
  for _ in $(seq 1 300); do grep -q "^frame 2 " "$work/long.txt" 2>/dev/null && break; sleep 0.1; done
  grep -q "^frame 2 " "$work/long.txt" || fail "the long run didn't start"
  kill -s "$signal" "$runner"
  for _ in $(seq 1 100); do kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$runner" 2>/dev/null && fail "SIG$signal didn't stop qfeffect within 10 s"
  rc=0; wait "$runner" || rc=$?
  runner=""
  expect "$rc" "$([ "$signal" == TERM ] && echo 143 || echo 130)"
done
echo "qfeffect-agree-check: ok"
