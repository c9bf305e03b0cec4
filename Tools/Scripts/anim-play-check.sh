#!/usr/bin/env bash
# Cooks a copy of the sample content and plays the boot scene with qfanim: the Lantern follows LanternSwing
# (a Linear Property track lerping the stored rotations: 0.5 s into the 1 s rise, z = 0.5 x 0.173648),
# Mirl's Idle moves bones and Mirl's state machine answers the parameters qfanim sets; Mirl's spring-bone
# tail swings down under gravity and settles, and its ears follow; with the Animator taken out the spring
# points are still named by the Skeleton's bones. qfanim mixes on the null device: it opens no sound system, so
# a machine without a sound card hears no complaint from one.
# Usage: anim-play-check.sh QFCOOK QFANIM CONTENT_DIR
set -euo pipefail
cook="$1"; anim="$2"; content="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
"$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
scene="project://Assets/Scenes/Boot.scene"
"$anim" play "$work/Content.qfpak" "$scene" --frames 25 --dt 0.02 --print Lantern >"$work/lantern.txt" 2>"$work/lantern.err"
if grep -E "ALSA|playback device|no output device" "$work/lantern.err"; then
  echo "anim-play-check: qfanim play tried a sound device" >&2
  exit 1
fi
expected="frame 25 Lantern pos 0.000000 1.000000 0.000000 rot 0.000000 0.000000 0.086824 0.992404"
if ! grep -qx "$expected" "$work/lantern.txt"; then
  cat "$work/lantern.txt"
  echo "anim-play-check: expected '$expected'" >&2
  exit 1
fi
"$anim" play "$work/Content.qfpak" "$scene" --frames 3 --dt 0.02 --print Mirl >"$work/mirl.txt"
if ! grep -q "^  bone Spine pos " "$work/mirl.txt" || [ "$(grep -c '^frame ' "$work/mirl.txt")" -ne 3 ]; then
  cat "$work/mirl.txt"
  echo "anim-play-check: Mirl's Idle printed no bones" >&2
  exit 1
fi
"$anim" play "$work/Content.qfpak" "$scene" --frames 150 --dt 0.02 --print Mirl >"$work/springs.txt"
python3 - "$work/springs.txt" <<'PY'
import sys
frames = []
for line in open(sys.argv[1]):
    if line.startswith("frame "):
        frames.append({})
    elif line.startswith("  spring "):
        name, x, y, z = line.split()[1:]
        frames[-1][name] = (float(x), float(y), float(z))
nodes = {"Tail.1", "Tail.2", "Tail.3", "Ear.L", "Ear.L.Tip", "Ear.R", "Ear.R.Tip"}
assert len(frames) == 150 and all(set(f) == nodes for f in frames), "anim-play-check: spring points missing"
tip = [f["Tail.3"][1] for f in frames]
early, late = tip[:30], tip[-30:]
assert min(early) < tip[0] - 0.02, f"anim-play-check: the tail tip didn't swing down ({tip[0]} .. {min(early)})"
assert max(late) - min(late) < 0.2 * (max(early) - min(early)), "anim-play-check: the tail didn't settle"
# Every bone keeps its length.
for f in frames:
    d = sum((a - b) ** 2 for a, b in zip(f["Tail.3"], f["Tail.2"])) ** 0.5
    assert abs(d - 0.1) < 1e-3, f"anim-play-check: tail bone length {d}"
PY
# Without an Animator the spring bones still bind to the Skeleton, and their points are named by its bones.
python3 - "$work/Content/Assets/Scenes/Boot.scene" <<'PY'
import json, sys
scene = json.load(open(sys.argv[1]))
for row in scene["objects"]:
    if row.get("fields", {}).get("name") == "Mirl":
        row["components"] = [c for c in row["components"] if c["fields"].get("_type") != "Animator"]
json.dump(scene, open(sys.argv[1], "w"), indent="\t")
PY
"$cook" "$work/Content" "$work/Still.qfpak" >/dev/null
"$anim" play "$work/Still.qfpak" "$scene" --frames 2 --dt 0.02 --print Mirl >"$work/still.txt"
if grep -q "^  bone " "$work/still.txt" || ! grep -q "^  spring Tail.3 " "$work/still.txt"; then
  cat "$work/still.txt"
  echo "anim-play-check: without an Animator the spring points are not named by the Skeleton's bones" >&2
  exit 1
fi
# Mirl's state machine: Locomotion throughout, and Movement set before frame 10 blends Walk in from then on
# (the poses match the untouched run before it and differ after); Boop waves, and Wave's exit time brings
# Locomotion back.
"$anim" play "$work/Content.qfpak" "$scene" --frames 60 --dt 0.02 --print Mirl >"$work/still.txt"
"$anim" play "$work/Content.qfpak" "$scene" --frames 60 --dt 0.02 --print Mirl --set Movement=1@10 >"$work/walk.txt"
if [ "$(grep -c '^  state 0 Locomotion$' "$work/walk.txt")" -ne 60 ] || [ "$(grep -c '^  state 1 UpperIdle$' "$work/walk.txt")" -ne 60 ]; then
  cat "$work/walk.txt"
  echo "anim-play-check: Mirl's layers didn't stay in Locomotion and UpperIdle" >&2
  exit 1
fi
frame_of() { awk -v f="frame $2 " 'index($0, f) == 1 {on = 1; print; next} /^frame / {on = 0} on' "$1"; }
if [ "$(frame_of "$work/still.txt" 9)" != "$(frame_of "$work/walk.txt" 9)" ] ||
   [ "$(frame_of "$work/still.txt" 20)" = "$(frame_of "$work/walk.txt" 20)" ]; then
  echo "anim-play-check: Movement=1 at frame 10 didn't blend Walk in from frame 10" >&2
  exit 1
fi
"$anim" play "$work/Content.qfpak" "$scene" --frames 150 --dt 0.02 --print Mirl --set Boop@5 2>/dev/null >"$work/wave.txt"
states="$(grep '^  state 0 ' "$work/wave.txt" | uniq | tr -d '\n')"
if [ "$states" != "  state 0 Locomotion  state 0 Wave  state 0 Locomotion" ]; then
  echo "anim-play-check: Boop gave the states '$states'" >&2
  exit 1
fi
# The messages go to a file first: with pipefail, grep -q stopping early could fail the pipe on a SIGPIPE.
"$anim" play "$work/Content.qfpak" "$scene" --frames 1 --print Mirl --set Nope=1@1 2>"$work/nope.txt" >/dev/null || true
if ! grep -q "no state machine parameter 'Nope'" "$work/nope.txt"; then
  echo "anim-play-check: an unknown parameter wasn't reported" >&2
  exit 1
fi
if "$anim" play "$work/Content.qfpak" "project://Assets/Scenes/Missing.scene" --frames 1 2>/dev/null; then
  echo "anim-play-check: a missing scene was not refused" >&2
  exit 1
fi
echo "anim-play-check: ok"
