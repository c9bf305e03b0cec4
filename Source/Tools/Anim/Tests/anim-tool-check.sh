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
expect "ok: 2 track(s)" "$qfanim" check "$swing"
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
expect "ok: 2 track(s)" "$qfanim" load "$scratch/swing.cooked"
printf '\003' | dd of="$scratch/swing.cooked" bs=1 seek=24 conv=notrunc status=none
expect "'$scratch/swing.cooked' couldn't load its cooked record" "$qfanim" load "$scratch/swing.cooked"

"$qfanim" export "$swing" "$scratch/again.anim" >/dev/null
cmp -s "$swing" "$scratch/again.anim" || fail "export of the sample clip differs from its source"

mirl="$content/Assets/Characters/Mirl/Mirl.gltf"
"$qfanim" export "$mirl" "$scratch/mirl" >/dev/null
for clip in Idle Walk Wave; do
  "$qfanim" check "$scratch/mirl/$clip.anim" | grep -q '^ok: [1-9][0-9]* track(s)$' || fail "$clip.anim from Mirl.gltf"
done
echo "qfanim: all checks passed"
