#!/usr/bin/env bash
# Cooks a copy of the sample content and plays the boot scene with qfanim: the Lantern follows LanternSwing
# (a Linear Property track lerping the stored rotations: 0.5 s into the 1 s rise, z = 0.5 x 0.173648) and
# Mirl's Idle moves bones.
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
if "$anim" play "$work/Content.qfpak" "project://Assets/Scenes/Missing.scene" --frames 1 2>/dev/null; then
  echo "anim-play-check: a missing scene was not refused" >&2
  exit 1
fi
echo "anim-play-check: ok"
