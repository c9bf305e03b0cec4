#!/usr/bin/env bash
# qfanim against the sample clip and a few broken ones: its output grammar and exit codes.
set -euo pipefail
qfanim="$1"
content="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { # expected-output command...
  local want="$1"; shift
  local got
  got="$("$@" 2>&1)" || true
  [ "$got" = "$want" ] || fail "$* printed '$got', not '$want'"
}

swing="$content/Assets/Animation/LanternSwing.anim"
expect "ok: 3 track(s)" "$qfanim" check "$swing"
expect "0.000000 0.000000 0.086824 0.992404" "$qfanim" sample "$swing" 0 0.5
expect "0.000000 0.000000 0.000000 1.000000" "$qfanim" sample "$swing" 0 -3
expect "0.000000 0.000000 0.000000 0.000000" "$qfanim" sample "$swing" 1 5

printf '{"loop": "loop"}' > "$scratch/bad.anim"
expect "AnimationClip '$scratch/bad.anim': unknown loop mode 'loop'" "$qfanim" check "$scratch/bad.anim"
if "$qfanim" check "$scratch/bad.anim" >/dev/null 2>&1; then fail "a refused clip exits 0"; fi
expect "AnimationClip '$scratch/none.anim' can't be read" "$qfanim" check "$scratch/none.anim"

# A negative zero prints as 0.
printf '{"tracks": [{"kind": "Property", "interp": "Step", "times": [0], "values": [[-0.0, -0.0000001, 1, 2]]}]}' > "$scratch/zero.anim"
expect "0.000000 0.000000 1.000000 2.000000" "$qfanim" sample "$scratch/zero.anim" 0 0

"$qfanim" cook "$swing" "$scratch/swing.cooked" >/dev/null
expect "ok: 3 track(s)" "$qfanim" load "$scratch/swing.cooked"
printf '\003' | dd of="$scratch/swing.cooked" bs=1 seek=24 conv=notrunc status=none
expect "'$scratch/swing.cooked' couldn't load its cooked record" "$qfanim" load "$scratch/swing.cooked"

"$qfanim" export "$swing" "$scratch/again.anim" >/dev/null
cmp -s "$swing" "$scratch/again.anim" || fail "export of the sample clip differs from its source"

# An export that can't finish (here a 1 KiB file size limit standing in for a full disk) fails and leaves
# the file it would have replaced as it was.
cp "$swing" "$scratch/kept.anim"
printf '{"tracks": [{"kind": "Event", "interp": "Step", "name": "%04000d", "times": [], "values": []}]}' 0 > "$scratch/long.anim"
if (trap '' XFSZ; ulimit -f 1; exec "$qfanim" export "$scratch/long.anim" "$scratch/kept.anim") >/dev/null 2>&1; then
  fail "an export past the file size limit exits 0"
fi
cmp -s "$swing" "$scratch/kept.anim" || fail "a failed export damaged the file it would have replaced"

mirl="$content/Assets/Characters/Mirl/Mirl.gltf"
"$qfanim" export "$mirl" "$scratch/mirl" >/dev/null
for clip in Idle Walk Wave; do
  "$qfanim" check "$scratch/mirl/$clip.anim" | grep -q '^ok: [1-9][0-9]* track(s)$' || fail "$clip.anim from Mirl.gltf"
done
# Clip names that would climb out of OUT, or that meet as file names, each give a file of their own in OUT.
buffer="$(printf '\x00\x00\x00\x00\x00\x00\x80\x3f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x3f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x3f' | base64 -w0)"
anim() { printf '{"name": "%s", "samplers": [{"input": 0, "output": 1}], "channels": [{"sampler": 0, "target": {"node": 0, "path": "rotation"}}]}' "$1"; }
cat > "$scratch/names.gltf" <<EOF
{"asset": {"version": "2.0"}, "nodes": [{"name": "Bone"}],
 "buffers": [{"byteLength": 40, "uri": "data:application/octet-stream;base64,$buffer"}],
 "bufferViews": [{"buffer": 0, "byteLength": 8}, {"buffer": 0, "byteOffset": 8, "byteLength": 32}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 2, "type": "SCALAR", "min": [0], "max": [1]},
               {"bufferView": 1, "componentType": 5126, "count": 2, "type": "VEC4"}],
 "animations": [$(anim '../up'), $(anim 'a/b'), $(anim 'a_b'), $(anim 'Same'), $(anim 'Same')]}
EOF
mkdir "$scratch/names"
"$qfanim" export "$scratch/names.gltf" "$scratch/names/out" >/dev/null 2>&1 || fail "export of names.gltf"
[ "$(ls -A "$scratch/names")" = "out" ] || fail "export wrote beside OUT: $(ls -A "$scratch/names")"
got="$(cd "$scratch/names/out" && ls | LC_ALL=C sort | tr '\n' ' ')"
[ "$got" = "Same.4.anim Same.anim _.._up.anim a_b.anim a_b_1.anim " ] || fail "names.gltf gave '$got'"

# Retargeting with the fixture profiles: the map's lines, and Mirl's Wave mirrored onto the other arm.
profiles="$(dirname "$0")/../../../../Tools/Fixtures/Retarget"
"$qfanim" map "$profiles/Mirl.json" "$profiles/Mirl.json" --mirror > "$scratch/map.txt" || fail "map --mirror exits non-zero"
grep -qx 'Arm.L <- Arm.R Arm.R 0.000 1.000' "$scratch/map.txt" || fail "mirror map: $(cat "$scratch/map.txt")"
grep -qx 'Tail.2 <- Tail.2 Tail.3 0.000 1.000' "$scratch/map.txt" || fail "mirror map keeps unmirrored chains"
[ "$(grep -c ' <- ' "$scratch/map.txt")" = 13 ] || fail "mirror map has one line per bone"
"$qfanim" map "$profiles/Mirl.json" "$profiles/TestRig.json" > "$scratch/rig.txt"
grep -qx "retarget: role 'Tail' is on the source rig (not on the target, motion dropped)" "$scratch/rig.txt" || fail "map warnings: $(cat "$scratch/rig.txt")"
grep -qx 'Spine.2 <- Spine Chest 0.500 3.000' "$scratch/rig.txt" || fail "Mirl onto the test rig: $(cat "$scratch/rig.txt")"
"$qfanim" mirror "$scratch/mirl/Wave.anim" "$profiles/Mirl.json" "$scratch/wave-mirror.anim" >/dev/null || fail "mirror of Wave"
"$qfanim" check "$scratch/wave-mirror.anim" | grep -q '^ok: 3 track(s)$' || fail "mirrored Wave doesn't read back"
python3 - "$scratch/mirl/Wave.anim" "$scratch/wave-mirror.anim" <<'PY' || fail "mirrored Wave"
import json, sys
source, mirrored = (json.load(open(path)) for path in sys.argv[1:3])
right = next(t for t in source["tracks"] if t["name"] == "Arm.R")
left = next(t for t in mirrored["tracks"] if t["name"] == "Arm.L")
assert not any(t["name"] == "Arm.R" for t in mirrored["tracks"]), "the waving arm still moves"
for time, value in zip(right["times"], right["values"]):
    got = left["values"][left["times"].index(time)]
    want = [value[0], -value[1], -value[2], value[3]]  # reflected across x = 0
    assert all(abs(a - b) < 1e-5 for a, b in zip(got, want)), (time, got, want)
PY
"$qfanim" retarget "$scratch/mirl/Walk.anim" "$profiles/Mirl.json" "$profiles/TestRig.json" "$scratch/walk-rig.anim" >/dev/null 2>&1 ||
  fail "retarget of Walk onto the test rig"
"$qfanim" check "$scratch/walk-rig.anim" | grep -q '^ok: [1-9][0-9]* track(s)$' || fail "retargeted Walk doesn't read back"
# Mirroring twice gives the retargeted clip back (its bone tracks share one set of key times).
"$qfanim" mirror "$scratch/walk-rig.anim" "$profiles/TestRig.json" "$scratch/walk-m1.anim" >/dev/null || fail "mirror of the retargeted Walk"
"$qfanim" mirror "$scratch/walk-m1.anim" "$profiles/TestRig.json" "$scratch/walk-m2.anim" >/dev/null || fail "second mirror"
python3 - "$scratch/walk-rig.anim" "$scratch/walk-m2.anim" <<'PY' || fail "mirroring twice doesn't give the clip back"
import json, sys
first, back = (json.load(open(path)) for path in sys.argv[1:3])
tracks = {(t["kind"], t["name"]): t for t in back["tracks"]}
assert set(tracks) == {(t["kind"], t["name"]) for t in first["tracks"]}, "the tracks differ"
for track in first["tracks"]:
    other = tracks[(track["kind"], track["name"])]
    assert other["times"] == track["times"], track["name"]
    for a, b in zip(track["values"], other["values"]):
        same = max(abs(x - y) for x, y in zip(a, b))
        if track["kind"] == "BoneRotation":
            same = min(same, max(abs(x + y) for x, y in zip(a, b)))  # q and -q are one rotation
        assert same < 1e-5, (track["name"], a, b)
PY
echo '{"bones": [{"name": "A", "parent": "Nobody"}]}' > "$scratch/bad.json"
expect "qfanim: '$scratch/bad.json': bone 'A' names a parent that isn't an earlier bone" "$qfanim" map "$scratch/bad.json" "$profiles/Mirl.json"
# Matrix decomposition: a half turn about x, a mirrored and scaled matrix, the zero matrix, bad input.
expect "t 0.000000 0.000000 0.000000 r 1.000000 0.000000 0.000000 0.000000 s 1.000000 1.000000 1.000000 true" \
  "$qfanim" decompose 1 0 0 0 0 -1 0 0 0 0 -1 0 0 0 0 1
expect "t 4.000000 5.000000 6.000000 r 0.000000 0.000000 0.000000 1.000000 s -2.000000 3.000000 1.000000 true" \
  "$qfanim" decompose -2 0 0 0 0 3 0 0 0 0 1 0 4 5 6 1
expect "t 0.000000 0.000000 0.000000 r 0.000000 0.000000 0.000000 1.000000 s 0.000000 0.000000 0.000000 false" \
  "$qfanim" decompose 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0
expect "qfanim: 'x' is not a number" "$qfanim" decompose 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 x
# Controllers: the sample's counts through the source, an export that reads back the same, the cooked
# record and a cut one, and the reader's refusal.
controller="$content/Assets/Characters/Mirl/Mirl.controller"
counts="3 parameter(s), 4 node(s), 2 machine(s), 4 state(s), 2 layer(s)"
expect "ok: $counts" "$qfanim" check "$controller"
"$qfanim" export "$controller" "$scratch/again.controller" >/dev/null
expect "ok: $counts" "$qfanim" check "$scratch/again.controller"
"$qfanim" export "$scratch/again.controller" "$scratch/twice.controller" >/dev/null
cmp -s "$scratch/again.controller" "$scratch/twice.controller" || fail "a controller's export doesn't read back as itself"
"$qfanim" cook "$controller" "$scratch/mirl.controller.cooked" >/dev/null
expect "ok: $counts" "$qfanim" load "$scratch/mirl.controller.cooked"
head -c 100 "$scratch/mirl.controller.cooked" > "$scratch/cut.controller.cooked"
cp "$scratch/mirl.controller.cooked.strings" "$scratch/cut.controller.cooked.strings"
cp "$scratch/mirl.controller.cooked.bulk" "$scratch/cut.controller.cooked.bulk"
expect "'$scratch/cut.controller.cooked' couldn't load its cooked record" "$qfanim" load "$scratch/cut.controller.cooked"
printf '[1, 2]' > "$scratch/list.controller"
expect "AnimatorController '$scratch/list.controller' isn't a JSON object" "$qfanim" check "$scratch/list.controller"
: > "$scratch/empty.controller"
expect "ok: 0 parameter(s), 0 node(s), 0 machine(s), 0 state(s), 0 layer(s)" "$qfanim" check "$scratch/empty.controller"
expect "AnimatorController '$scratch/none.controller' can't be read" "$qfanim" check "$scratch/none.controller"
echo "qfanim: all checks passed"
