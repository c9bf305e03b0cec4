#!/usr/bin/env bash
# Cooks a copy of the sample content and runs qfeffect agree over it: the agreement effect (random, noise,
# arithmetic and source attributes, one CPU and one GPU system) and a parent that feeds a child by GPU events
# match every particle on both sides within
# the tolerances, and so do values at the edges of the formulas; an effect whose values the two sides compute
# differently (the sine lattice hash, which magnifies the device's sine error), in a system or in a child
# whose particles pair as sets, is caught with exit 1; a
# packaged path has no other side to compile;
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
"$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
pkg="$work/Content.qfpak"
effect="$work/Content/Assets/Effects/Test/Agree.qfvfx"

out="$("$qfeffect" agree --package "$pkg" "$effect" --frames 12)" || fail "the sides disagree: $out"
[[ "$out" =~ ^matched\ ([0-9]+)/([0-9]+),\ largest\ difference\ [0-9.e+-]+$ ]] || fail "unexpected output '$out'"
[ "${BASH_REMATCH[1]}" == "${BASH_REMATCH[2]}" ] && [ "${BASH_REMATCH[1]}" -gt 10 ] || fail "too few matched in '$out'"

# A parent whose update sends events and a child they spawn with the parent's position: the child's spawns
# follow the order events reach its list on the device, so its particles are compared as sets.
out="$("$qfeffect" agree --package "$pkg" "$work/Content/Assets/Effects/Test/AgreeEvents.qfvfx" --frames 12)" \
  || fail "the sides disagree over GPU events: $out"
[[ "$out" =~ ^matched\ ([0-9]+)/([0-9]+),\ largest\ difference\ [0-9.e+-]+$ ]] || fail "unexpected output '$out'"
[ "${BASH_REMATCH[1]}" == "${BASH_REMATCH[2]}" ] && [ "${BASH_REMATCH[1]}" -gt 30 ] || fail "too few matched over GPU events in '$out'"

# The sets are a real check: a child whose value the two sides compute differently (the sine lattice hash of
# its spawn position) is caught.
python3 - "$work/Content/Assets/Effects/Test/AgreeEvents.qfvfx" >"$work/Content/Assets/Effects/Test/SkewEvents.qfvfx" <<'EOF'
import json, sys
effect = json.load(open(sys.argv[1]))
child = effect["systems"][1]
child["particleFloats"] += 1
child["attributes"].append({"name": "skew", "offset": child["particleFloats"] - 1, "width": 1})
for key, body in (("initializeProgram", ["const 1 0x447a0000", "mul 3 0 0 {n}", "swizzle 2 66 {m}", "gradientnoise 1 1 {k}"]),
                  ("updateProgram", ["input 1 Attribute/skew"])):
    lines = child[key]
    code = [line for line in lines if not line.startswith("root")]
    n = len(code)
    code += [line.format(n=n, m=n + 1, k=n + 2) for line in body]
    child[key] = code + [line for line in lines if line.startswith("root")] + [f"root {len(code) - 1}"]
json.dump(effect, sys.stdout)
EOF
rc=0; out="$("$qfeffect" agree --package "$pkg" "$work/Content/Assets/Effects/Test/SkewEvents.qfvfx" --frames 12 2>/dev/null)" || rc=$?
expect "$rc" 1
echo "$out" | grep -q "^system Trail particle [0-9]* skew\\[0\\]" || fail "no disagreeing child value named in '$out'"

# Values at the edges of the formulas agree too: atan2 of signed zeros, sinh and cosh where e^|x| overflows
# but half of it doesn't, division by -0, log of -0, 0 to the 0, tanh of a large value, noise on a lattice point.
cat >"$work/Content/Assets/Effects/Test/Edges.qfvfx" <<'EOF'
{
  "spawners": [{"blocks": [{"kind": "Burst", "program": ["const 1 0x40800000", "const 1 0x0", "root 0", "root 1"]}],
                "startEvents": ["OnPlay"]}],
  "systems": [{
    "name": "Edges", "capacity": 16, "particleFloats": 13, "sourceRecordBytes": 4, "simulatedOnCpu": true,
    "spawnerIndices": [0], "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],
    "attributes": [
      {"name": "particleId", "offset": 0, "width": 1}, {"name": "atanPP", "offset": 1, "width": 1},
      {"name": "atanPN", "offset": 2, "width": 1}, {"name": "atanNP", "offset": 3, "width": 1},
      {"name": "atanNN", "offset": 4, "width": 1}, {"name": "sinhHigh", "offset": 5, "width": 1},
      {"name": "sinhLow", "offset": 6, "width": 1}, {"name": "coshLow", "offset": 7, "width": 1},
      {"name": "divNegZero", "offset": 8, "width": 1}, {"name": "logNegZero", "offset": 9, "width": 1},
      {"name": "powZeros", "offset": 10, "width": 1}, {"name": "tanhHigh", "offset": 11, "width": 1},
      {"name": "noiseLattice", "offset": 12, "width": 1}
    ],
    "initializeProgram": [
      "input 1 Attribute/particleId", "const 1 0x3f800000", "const 1 0x0", "const 1 0x80000000",
      "const 1 0x42b20000", "const 1 0xc2b20000", "const 1 0x42c80000", "atan2 1 0 2 2", "atan2 1 0 2 3",
      "atan2 1 0 3 2", "atan2 1 0 3 3", "sinh 1 0 4", "sinh 1 0 5", "cosh 1 0 5", "div 1 0 1 3",
      "log 1 0 3", "pow 1 0 3 3", "tanh 1 0 6", "const 2 0x40400000 0x40a00000", "gradientnoise 1 2 18",
      "root 1", "root 0", "root 7", "root 8", "root 9", "root 10", "root 11", "root 12", "root 13",
      "root 14", "root 15", "root 16", "root 17", "root 19"
    ],
    "updateProgram": [
      "const 1 0x3f800000", "input 1 Attribute/particleId", "input 1 Attribute/atanPP",
      "input 1 Attribute/atanPN", "input 1 Attribute/atanNP", "input 1 Attribute/atanNN",
      "input 1 Attribute/sinhHigh", "input 1 Attribute/sinhLow", "input 1 Attribute/coshLow",
      "input 1 Attribute/divNegZero", "input 1 Attribute/logNegZero", "input 1 Attribute/powZeros",
      "input 1 Attribute/tanhHigh", "input 1 Attribute/noiseLattice", "root 0", "root 1", "root 2",
      "root 3", "root 4", "root 5", "root 6", "root 7", "root 8", "root 9", "root 10", "root 11",
      "root 12", "root 13"
    ]
  }]
}
EOF
out="$("$qfeffect" agree --package "$pkg" "$work/Content/Assets/Effects/Test/Edges.qfvfx" --frames 2)" || fail "the sides disagree at the edges: $out"
[[ "$out" =~ ^matched\ 4/4, ]] || fail "unexpected output '$out'"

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
