#!/usr/bin/env bash
# Checks qfeffect's output grammar from outside: the check verdict, a parser message and evaluated roots.
set -euo pipefail
qfeffect="$1"
fail() { echo "qfeffect-check: $*" >&2; exit 1; }
expect() { [ "$1" == "$2" ] || fail "expected '$2', got '$1'"; }

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
printf 'input 3 position\ninput 3 velocity\r\ninput 1 dt\nmul 3 0 1 2\nadd 3 0 0 3\nroot 4\nroot 2\n' > "$dir/move.txt"
expect "$("$qfeffect" program check "$dir/move.txt")" "ok 5 instructions 2 roots"
expect "$("$qfeffect" program eval "$dir/move.txt" 1,2,3 0.5,-1,0 2)" "$(printf 'root 0: 2 0 3\nroot 1: 2')"
# Missing values are 0.
expect "$("$qfeffect" program eval "$dir/move.txt" 1)" "$(printf 'root 0: 1 0 0\nroot 1: 0')"

printf 'const 1 0x3f800000\nconst 1 0x00000000\ndiv 1 0 0 1\nrandom 1 0 0 1\nnegate 1 0 1\nroot 2\nroot 3\nroot 4\n' > "$dir/edges.txt"
expect "$("$qfeffect" program eval "$dir/edges.txt")" "$(printf 'root 0: inf\nroot 1: 0.5655812\nroot 2: -0')"

printf 'input 1 a\ninput 1 b\nadd 1 0 0 5\n' > "$dir/bad.txt"
rc=0; out="$("$qfeffect" program check "$dir/bad.txt")" || rc=$?
expect "$rc" 1
expect "$out" "line 3: add reads instruction 5 (not before it)"
rc=0; "$qfeffect" program eval "$dir/move.txt" 1,x >/dev/null 2>&1 || rc=$?
expect "$rc" 2
rc=0; "$qfeffect" program check "$dir" >/dev/null 2>&1 || rc=$?
expect "$rc" 1

# Effect sources: a spawner-only effect compiles, cooks, loads back and spawns.
printf '{"spawners": [{"blocks": [{"kind": "Rate", "program": ["const 1 0x41200000", "root 0"]}]}]}' > "$dir/rate.qfvfx"
out="$("$qfeffect" compile "$dir/rate.qfvfx" --out "$dir/rate.bin")"
[[ "$out" =~ ^record\ ([0-9]+)\ bytes,\ payload\ 0\ bytes,\ 0\ shaders,\ 0\ systems,\ 0\ dependencies$ ]] \
  || fail "compile printed '$out'"
expect "$("$qfeffect" load "$dir/rate.bin")" "$out"
expect "$("$qfeffect" spawner "$dir/rate.qfvfx" --dt 0.016 --steps 7)" "0 0 0 0 0 0 1"
head -c 20 "$dir/rate.bin" > "$dir/short.bin"
rc=0; out="$("$qfeffect" load "$dir/short.bin")" || rc=$?
expect "$rc" 1
expect "$out" "refused"
printf '{"frameBlockBytes": 8, "properties": [{"name": "A", "width": 4, "offset": 0}]}' > "$dir/bad.qfvfx"
rc=0; out="$("$qfeffect" compile "$dir/bad.qfvfx")" || rc=$?
expect "$rc" 1
expect "$out" "ERROR: a compiled effect was rejected: property 'A' doesn't fit the frame block"
# A CPU system of capacity 4 whose particles live two updates: the spawns beyond the capacity are dropped
# and counted, and the counts are known at once.
cat > "$dir/cpu.qfvfx" <<'JSON'
{"frameBlockBytes": 96, "systems": [{"name": "Motes", "capacity": 4, "particleFloats": 1, "simulatedOnCpu": true,
  "attributes": [{"name": "life", "offset": 0, "width": 1}],
  "initializeProgram": ["const 1 0x40000000", "root 0", "root 0"],
  "updateProgram": ["input 1 Attribute/life", "const 1 0x3f800000", "sub 1 0 0 1", "root 2", "root 2"],
  "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"]}]}
JSON
expect "$("$qfeffect" cpu-sim "$dir/cpu.qfvfx" --spawn 6 --frames 4)" "frame 0 alive 4 spawned 4 dropped 2
frame 1 alive 4 spawned 0 dropped 2
frame 2 alive 0 spawned 0 dropped 2
frame 3 alive 0 spawned 0 dropped 2"
rc=0; out="$("$qfeffect" cpu-sim "$dir/rate.qfvfx")" || rc=$?
expect "$rc" 1
expect "$out" "ERROR: the effect has no such CPU-simulated system"
# A capacity main memory can't hold (3.2 GB of attribute words under a 1 GB address-space cap) is refused
# with its message rather than ending the process. A sanitizer build can't start under the cap.
if ! grep -aq __asan_init "$qfeffect"; then
  sed -e 's/"capacity": 4, "particleFloats": 1/"capacity": 100000000, "particleFloats": 8/' "$dir/cpu.qfvfx" > "$dir/huge.qfvfx"
  rc=0; out="$(ulimit -v 1000000 && "$qfeffect" cpu-sim "$dir/huge.qfvfx")" || rc=$?
  expect "$rc" 1
  expect "$out" "ERROR: the system's 100000000 particles don't fit in memory"
fi

# The effect clock: a steady 0.03 s carries the remainder; a 1 s hitch runs at most 3 steps.
expect "$("$qfeffect" clock --dt 0.03 --frames 4)" "$(printf 'steps 1 time 0.0166667\nsteps 2 time 0.0333333\nsteps 2 time 0.0333333\nsteps 2 time 0.0333333')"
expect "$("$qfeffect" clock --dt 1 --frames 1)" "steps 3 time 0.05"
expect "$("$qfeffect" clock --dt 0.03 --frames 1 --fixed 0)" "steps 0 time 0.03"
expect "$("$qfeffect" clock --dt -1 --frames 1)" "steps 0 time 0"
rc=0; "$qfeffect" clock --frames 2 >/dev/null 2>&1 || rc=$?
expect "$rc" 2
echo "qfeffect-check: ok"
