#!/usr/bin/env bash
# Cooks a copy of the sample content and plays the boot scene with qfanim: the Lantern follows LanternSwing
# (a Linear Property track lerping the stored rotations: 0.5 s into the 1 s rise, z = 0.5 x 0.173648),
# Mirl's Idle moves bones and Mirl's state machine answers the parameters qfanim sets.
# Usage: anim-play-check.sh QFCOOK QFANIM CONTENT_DIR
set -euo pipefail
cook="$1"; anim="$2"; content="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
rm -rf "$work/Content/Library" "$work/Content/.assets.db"
"$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
scene="project://Assets/Scenes/Boot.scene"
"$anim" play "$work/Content.qfpak" "$scene" --frames 25 --dt 0.02 --print Lantern >"$work/lantern.txt"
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
if ! "$anim" play "$work/Content.qfpak" "$scene" --frames 1 --print Mirl --set Nope=1@1 2>&1 >/dev/null | grep -q "no state machine parameter 'Nope'"; then
  echo "anim-play-check: an unknown parameter wasn't reported" >&2
  exit 1
fi
if "$anim" play "$work/Content.qfpak" "project://Assets/Scenes/Missing.scene" --frames 1 2>/dev/null; then
  echo "anim-play-check: a missing scene was not refused" >&2
  exit 1
fi
echo "anim-play-check: ok"
