#!/usr/bin/env bash
# Cooks a copy of the sample content and runs qfeffect simulate over it: the sample effect from its source file
# and from the package print the same, two runs with one seed print the same, the CPU system's burst is
# counted at once while the GPU system's count comes back two frames later, and bad arguments or an unknown
# effect are refused, a source the effect checks refuse prints their reason, and measured bounds follow the
# particles alive on both sides.
# Usage: qfeffect-simulate-check.sh QFCOOK QFEFFECT CONTENT_DIR
set -euo pipefail
cook="$1"; qfeffect="$2"; content="$3"
fail() { echo "qfeffect-simulate-check: $*" >&2; exit 1; }
expect() { [ "$1" == "$2" ] || fail "expected '$2', got '$1'"; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
"$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
pkg="$work/Content.qfpak"

first="$("$qfeffect" simulate --package "$pkg" "$work/Content/Assets/Effects/Sparks.qfvfx" --frames 5 --seed 7)"
again="$("$qfeffect" simulate --package "$pkg" "$work/Content/Assets/Effects/Sparks.qfvfx" --frames 5 --seed 7)"
expect "$again" "$first"
# Every spelling of a packaged asset names the same effect.
guid="$(sed -n 's/.*"assetId": "\([0-9a-f-]*\)".*/\1/p' "$content/Assets/Effects/Sparks.qfvfx.meta")"
for name in project://Assets/Effects/Sparks.qfvfx Assets/Effects/Sparks.qfvfx Effects/Sparks.qfvfx "$guid"; do
  packaged="$(cd "$work" && "$qfeffect" simulate --package "$pkg" "$name" --frames 5 --seed 7)"
  expect "$packaged" "$first"
done
expect "$(echo "$first" | head -3)" "frame 0 steps 1 Sparks - Embers 10
frame 1 steps 1 Sparks - Embers 10
frame 2 steps 1 Sparks 0 Embers 11"
expect "$(echo "$first" | tail -2)" "box Sparks -2.5 -1.5 -2.5 2.5 3.5 2.5
box Embers -2.5 -1.5 -2.5 2.5 3.5 2.5"

# Measured bounds cover the particles alive now, on either side: four particles step one unit along x per frame
# and die past 10. The GPU system's box comes back three frames later than the CPU system's, and once every
# particle is gone both boxes are empty again.
moving() {
  cat <<EOF
{"name": "$1", $2 "capacity": 16, "particleFloats": 4, "sourceRecordBytes": 4, "spawnerIndices": [0],
 "boundsMode": "Automatic", "measuresBounds": true, "initializeSphereRoot": 2, "updateSphereRoot": 2,
 "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],
 "attributes": [{"name": "particleId", "offset": 0, "width": 1}, {"name": "position", "offset": 1, "width": 3}],
 "initializeProgram": ["input 1 Attribute/particleId", "const 1 0x0", "construct 3 0 0 1 1", "const 1 0x3f800000",
   "const 1 0x3dcccccd", "root 3", "root 0", "root 2", "root 4"],
 "updateProgram": ["input 1 Attribute/particleId", "input 3 Attribute/position", "const 3 0x3f800000 0x0 0x0",
   "add 3 0 1 2", "const 1 0x41200000", "swizzle 1 1 3", "less 1 0 5 4", "const 1 0x3dcccccd",
   "root 6", "root 0", "root 3", "root 7"]}
EOF
}
cat >"$work/Content/Assets/Effects/Test/Moving.qfvfx" <<EOF
{"cullSimulation": false,
 "spawners": [{"blocks": [{"kind": "Burst", "program": ["const 1 0x40800000", "const 1 0x0", "root 0", "root 1"]}],
               "startEvents": ["OnPlay"]}],
 "systems": [$(moving Cpu '"simulatedOnCpu": true,'), $(moving Gpu '')]}
EOF
boxes() { "$qfeffect" simulate --package "$pkg" "$work/Content/Assets/Effects/Test/Moving.qfvfx" --frames "$1" | grep "^box $2 "; }
expect "$(boxes 3 Cpu)" "box Cpu 1.9 -0.1 -0.1 5.1 0.1 0.1"
expect "$(boxes 6 Gpu)" "box Gpu 1.9 -0.1 -0.1 5.1 0.1 0.1"
expect "$(boxes 30 Gpu)" "box Gpu 0 0 0 0 0 0"

# A source the effect checks refuse names what is wrong, as the other commands do.
sed 's/"spawnerIndices": \[0\]/"spawnerIndices": [5]/' "$work/Content/Assets/Effects/Sparks.qfvfx" >"$work/Content/Assets/Effects/Stray.qfvfx"
rc=0; out="$("$qfeffect" simulate --package "$pkg" "$work/Content/Assets/Effects/Stray.qfvfx" 2>/dev/null)" || rc=$?
expect "$rc" 1
expect "$out" "ERROR: a compiled effect was rejected: a system uses a spawner the effect doesn't have"

rc=0; out="$("$qfeffect" simulate --package "$pkg" project://Assets/Effects/None.qfvfx 2>/dev/null)" || rc=$?
expect "$rc" 1
expect "$out" "ERROR: 'project://Assets/Effects/None.qfvfx' is no visual effect in the package"
rc=0; "$qfeffect" simulate --package "$pkg" project://Assets/Effects/Sparks.qfvfx --seed x >/dev/null 2>&1 || rc=$?
expect "$rc" 2
echo "qfeffect-simulate-check: ok"
