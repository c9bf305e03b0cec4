#!/usr/bin/env bash
# Runs qfgametool's movement commands end to end: the math functions at their boundaries, the packed input,
# collision worlds (the sample world, the fixtures, a 16-byte empty world and a refused 17-byte one), and
# movement streams that must be identical across two processes and reproducible from a printed state.
# Usage: gametool-movement-check.sh QFGAMETOOL SOURCE_ROOT
set -euo pipefail
tool="$1"; root="$2"
fixtures="$root/Source/Player/Tests/Fixtures"
world="$root/Content/Assets/World/World.collision"
fail() { echo "gametool-movement-check: $*" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

expect() { # expected output, then arguments; exit status must be the one in $want (default 0)
  local expected="$1"; shift
  local out status=0
  out="$("$tool" "$@" 2>/dev/null)" || status=$?
  [ "$status" -eq "${want:-0}" ] || fail "qfgametool $* exited $status, wanted ${want:-0}"
  [ "$out" = "$expected" ] || fail "qfgametool $* printed '$out', wanted '$expected'"
}

expect "00000000 0" movemath sin 0
expect "3f7ffffe 0.999999881" movemath cos 0
expect "3f7ffffe 0.999999881" movemath sin 0x3fc90fdb
expect "3f490fd9 0.785398066" movemath atan2 1 1
expect "c016cbe5 -2.35619473" movemath atan2 -1 -1
expect "40490fdb 3.14159274" movemath atan2 0 -1
expect "43340000 180" movemath wrap180 -180
expect "43330000 179" movemath wrap180 -181
expect "41a00000 20" movemath angledelta 170 -170
expect "be53106d -0.206117347" movemath jumpcurve 0.04
expect "3dcbf2d0 0.0995842218" movemath jumpcurve 0.08
expect "3f79a3f3 0.975157917" movemath jumpcurve 0.5
expect "408100c085 0.503937006 -1 -90 5 1" movemath pack 0.5 -1 -90 5 1
expect "7f7f008000 1 1 180 0 0" movemath pack 1 1 -180 0 0
want=2 expect "" movemath sin 0x3f80
want=2 expect "" movemath pack 0 0 0 128 0

# The 16-byte empty world reads; one byte more is refused with the importer's words.
printf 'THCW\001\000\000\000\000\000\000\000\000\000\000\000' >"$work/empty.collision"
expect "collision: 0 heightfield(s), 0 triangle(s), grid 0 x 0" collision "$work/empty.collision"
{ cat "$work/empty.collision"; printf 'x'; } >"$work/long.collision"
want=1 expect "'$work/long.collision' isn't a collision world" collision "$work/long.collision"
want=1 expect "'$work/missing.collision' isn't a collision world" collision "$work/missing.collision"

# The sample world: ground under the spawn, the edge wall for the camera, nothing for a ground ray sideways;
# the camera-only pane stops the camera but not the capsule; the ground's masked corner lets a ray through.
expect "collision: 1 heightfield(s), 10 triangle(s), grid 6 x 6
hit 5 0 1 0
hit 10.000001 0 0 -1
miss
hit 8 0 0 -1
hit 10.000001 0 0 -1
miss" collision "$world" --ray 0 5 0 0 -1 0 10 2 --ray 0 1 0 0 0 1 20 4 --ray 0 1 0 0 0 1 20 2 \
  --ray 6 1 0 0 0 1 20 4 --ray 6 1 0 0 0 1 20 1 --ray -7.5 5 -7.5 0 -1 0 10 2
# The steps fixture: the floor and the step top are ground, the wall blocks only the capsule, the pane only
# the camera.
expect "collision: 0 heightfield(s), 14 triangle(s), grid 6 x 6
hit 2.9000001 0 1 0
hit 4 0 0 -1
miss
hit 4 0 0 1" collision "$fixtures/Steps.collision" --ray 3 3 0 0 -1 0 5 2 --ray 0 1 1 0 0 1 10 1 \
  --ray 0 1 1 0 0 1 10 4 --ray 0 1 -1 0 0 -1 10 4
# The terrain fixture's hole lets a ray through where the mask says so.
out="$("$tool" collision "$fixtures/Terrain.collision" --ray 0 5 0 0 -1 0 20 2 --ray 1 5 -3 0 -1 0 20 2)"
[ "$(sed -n 2p <<<"$out" | cut -d' ' -f1)" = hit ] || fail "terrain: $out"
[ "$(sed -n 3p <<<"$out")" = miss ] || fail "terrain hole: $out"
# The cooked payload is the file's own bytes.
"$tool" collision "$world" --cook "$work/cooked" >/dev/null
cmp -s "$world" "$work/cooked" || fail "the cooked payload differs from the file"

# Movement: walk forward, turn, jump, sprint and stop over the steps fixture.
script=$'60 0 1 0 0\n20 1 0 0 64\n1 0 0 0 1\n30 0 0 0 0\n15 0.5 -0.5 -90 32\n5 0 1 0 0 1\n10 0 1 0 2 0 1\n10 0 1 0 4 0 1'
run() { "$tool" move "$fixtures/Steps.collision" --pos 0 0.01 0 --yaw 0 --seed 7 <<<"$script"; }
run >"$work/a.txt"
run >"$work/b.txt"
cmp -s "$work/a.txt" "$work/b.txt" || fail "two runs of the same inputs differ"
lines=$(wc -l <"$work/a.txt")
[ "$lines" -eq 152 ] || fail "move printed $lines lines, wanted the start state and 151 steps"
grep -qvx '[0-9a-f]\{290\}' "$work/a.txt" && fail "move printed something other than 290-digit wire forms"
# Replayed from the state printed after step 40, the rest of the stream comes out the same.
from="$(sed -n 41p "$work/a.txt")"
rest=$'20 0 1 0 0\n20 1 0 0 64\n1 0 0 0 1\n30 0 0 0 0\n15 0.5 -0.5 -90 32\n5 0 1 0 0 1\n10 0 1 0 2 0 1\n10 0 1 0 4 0 1'
"$tool" move "$fixtures/Steps.collision" --from "$from" <<<"$rest" >"$work/c.txt"
cmp -s <(tail -n +2 "$work/c.txt") <(tail -n +42 "$work/a.txt") || fail "a replay from a printed state differs"
# Falling onto the sample world from 3 units up lands on the ground (grounded bit, feet at 0).
last="$("$tool" move "$world" --pos 2 3 2 <<<'60 0 0 0 0' | tail -n 1)"
python3 - "$last" <<'PY' || fail "the fall onto the sample world didn't land"
import struct, sys
b = bytes.fromhex(sys.argv[1])
y = struct.unpack_from("<f", b, 4)[0]
bits = struct.unpack_from("<H", b, 66)[0]
sys.exit(0 if bits & 1 and abs(y) < 0.02 else 1)
PY
want=1 expect "$(head -n 1 <("$tool" move none <<<''))" move none <<<'1 0 0'
want=2 expect "" move none --from 00ff
# Whole numbers are decimal (a leading zero doesn't make them octal) or 0x and hex digits.
[ "$("$tool" move none <<<'010 0 0 0 0' | wc -l)" -eq 11 ] || fail "a step count of 010 wasn't read as ten"
[ "$("$tool" move none <<<'0x10 0 0 0 0' | wc -l)" -eq 17 ] || fail "a step count of 0x10 wasn't read as sixteen"
echo "gametool-movement-check: the movement commands agree with the expected values"
