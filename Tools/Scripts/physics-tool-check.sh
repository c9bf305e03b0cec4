#!/usr/bin/env bash
# Steps the sample crate scene with qfphysics (on a copy of the content root) and checks from outside that
# the crate falls as semi-implicit Euler gives: after n substeps of h from rest, y = y0 + g*h*h*n*(n+1)/2.
# Also: one substep per step, no gravity, and a setting the build does not know (refused, exit 1).
# Usage: physics-tool-check.sh QFPHYSICS CONTENT_DIR
set -euo pipefail
qfphysics="$1"; content="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
rm -rf "$work/Content/Library" "$work/Content/.assets.db"
scene="Assets/Scenes/PhysicsCrate.scene"

expect() { # STEPS SUBSTEPS GRAVITY_Y [--set ...]
  local steps="$1" substeps="$2" gravity="$3"; shift 3
  local y
  y="$(awk -v s="$steps" -v k="$substeps" -v g="$gravity" \
    'BEGIN { n = s * k; h = 1 / (60 * k); printf "%.2f", 4 + g * h * h * n * (n + 1) / 2 }')"
  local want="'Crate' at (2.00, $y, 0.00) awake"
  local got
  got="$("$qfphysics" step "$scene" --root "$work/Content" --steps "$steps" "$@" | grep "^'Crate'")"
  if [ "$got" != "$want" ]; then
    echo "physics-tool-check: $steps step(s) $*: expected \"$want\", got \"$got\"" >&2
    exit 1
  fi
}
expect 60 4 -9.81
expect 30 4 -9.81
expect 60 1 -9.81 --set Physics.substeps=1
expect 20 4 0 --set Physics.gravityY=0
if "$qfphysics" step "$scene" --root "$work/Content" --set Physics.gravity=1 2>/dev/null; then
  echo "physics-tool-check: an unknown setting was accepted" >&2
  exit 1
fi
# The boot scene: the crate comes to rest on the floor and sleeps; a ray straight down hits the floor.
# (Its shaders compile only in the cook, so qfphysics reports their import errors: only the output counts.)
boot="Assets/Scenes/Boot.scene"
got="$("$qfphysics" step "$boot" --root "$work/Content" --steps 300 2>/dev/null | grep "^'Crate'" || true)"
if [ "$got" != "'Crate' at (2.00, 0.50, 0.00) asleep" ]; then
  echo "physics-tool-check: the boot crate did not come to rest: \"$got\"" >&2
  exit 1
fi
got="$("$qfphysics" ray "$boot" --root "$work/Content" --steps 0 --from -5,5,0 --dir 0,-1,0 --max 10 2>/dev/null || true)"
if [ "$got" != "hit 'Floor' at (-5.00, 0.00, 0.00) normal (0.00, 1.00, 0.00) distance 5.00" ]; then
  echo "physics-tool-check: the ray down did not hit the floor: \"$got\"" >&2
  exit 1
fi
got="$("$qfphysics" overlap "$boot" --root "$work/Content" --steps 0 --at 0,20,0 --radius 1 2>/dev/null || true)"
if [ "$got" != "no overlap" ]; then
  echo "physics-tool-check: an overlap in empty air found \"$got\"" >&2
  exit 1
fi
# The boot scene's walker: it lands, walks into the wall and stops a capsule (radius plus skin) short of it.
got="$("$qfphysics" move "$boot" --root "$work/Content" --steps 0 --controller Walker --motion 0.1,-0.1,0 --times 80 2>/dev/null || true)"
if [ "$got" != "'Walker' at (4.93, 1.08, 5.00) flags Sides+Below" ]; then
  echo "physics-tool-check: the walker did not stop at the wall: \"$got\"" >&2
  exit 1
fi
if "$qfphysics" move "$boot" --root "$work/Content" --controller Nobody --motion 0,-1,0 --times 1 2>/dev/null; then
  echo "physics-tool-check: a move without a controller succeeded" >&2
  exit 1
fi
# The boot scene's joints: the weight's weld breaks under its weight at once; the pendulum, released level
# with its pivot, has swung past the bottom (90 degrees) after a second.
joints="$("$qfphysics" joints "$boot" --root "$work/Content" --steps 60 --every 60 2>/dev/null || true)"
if ! grep -qx "step 60 'Weight' fixed broken" <<<"$joints"; then
  echo "physics-tool-check: the weight's joint did not break: \"$joints\"" >&2
  exit 1
fi
angle="$(sed -n "s/^step 60 'Pendulum' hinge angle \(.*\)$/\1/p" <<<"$joints")"
if [ -z "$angle" ] || ! awk -v a="$angle" 'BEGIN { exit !(a < 0 ? -a > 90 && -a < 180 : a > 90 && a < 180) }'; then
  echo "physics-tool-check: the pendulum did not swing past the bottom: \"$joints\"" >&2
  exit 1
fi
# Input past what the solver holds: a box of 1e30 m and one of 1e6 m on Rigidbodies have no usable geometry,
# a body of 1e9 kg is held at 1e6 kg and rests on the floor; one warning each over 120 steps, no pose not finite.
body() { # ID NAME X MASS SIZE
  cat <<EOF
{"id": $1, "parent": 0, "type": "17ce5e12f0f23588", "fields": {"_type": "SceneObject", "name": "$2", "_localPosition": [$3, 2, 0]},
 "components": [
  {"id": $(($1 + 1)), "type": "29cb18cabb0743e8", "fields": {"_type": "Rigidbody", "_mass": $4}},
  {"id": $(($1 + 2)), "type": "4b197a1863c6766a", "fields": {"_type": "BoxCollider", "_size": [$5, $5, $5]}}]}
EOF
}
cat >"$work/Content/Assets/Scenes/PastReach.scene" <<EOF
{"_type": "Scene", "formatVersion": 1, "engineHash": "0000000000000000", "name": "PastReach", "nextLocalId": 20,
 "objects": [{"id": 1, "parent": 0, "type": "17ce5e12f0f23588", "fields": {"_type": "SceneObject", "name": "Floor", "_localPosition": [0, -0.5, 0]},
   "components": [{"id": 2, "type": "4b197a1863c6766a", "fields": {"_type": "BoxCollider", "_size": [40, 1, 40]}}]},
  $(body 3 Huge -4 1 1e30), $(body 6 Wide 0 1 1e6), $(body 9 Heavy 4 1e9 1)]}
EOF
"$qfphysics" step Assets/Scenes/PastReach.scene --root "$work/Content" --steps 120 >"$work/reach.txt" 2>"$work/reach.err" || true
warnings="$(grep -c "^Physics: " "$work/reach.err" || true)"
if [ "$warnings" != 3 ] || grep -qi "nan\|inf" "$work/reach.txt" || ! grep -q "^'Heavy' at (4.00, 0.50, 0.00) " "$work/reach.txt"; then
  echo "physics-tool-check: input past the solver's reach: $(cat "$work/reach.txt" "$work/reach.err")" >&2
  exit 1
fi

# Joint stand-ins on Bullet: a weightless ball on a character joint whose target is a quarter turn about its
# twist axis turns only once its motor has torque, and faster with more; a ball on a fixed joint sags under
# its weight only when the weld is soft, and springs back: lightly damped at 1 Hz it drops about twice its
# resting sag of g / (2 pi f)^2 = 0.25 m within half a second, then rises again.
ball() { # ID NAME X GRAVITY JOINT_TYPE JOINT_FIELDS
  cat <<EOF
{"id": $1, "parent": 0, "type": "17ce5e12f0f23588", "fields": {"_type": "SceneObject", "name": "$2", "_localPosition": [$3, 5, 0]},
 "components": [
  {"id": $(($1 + 1)), "type": "29cb18cabb0743e8", "fields": {"_type": "Rigidbody", "_useGravity": $4}},
  {"id": $(($1 + 2)), "type": "df48847917f6678c", "fields": {"_type": "SphereCollider", "_radius": 0.2}},
  {"id": $(($1 + 3)), "type": "$5", "fields": $6}]}
EOF
}
character='{"_type": "CharacterJoint", "_axis": [0, 1, 0], "_swingAxis": [1, 0, 0], "_targetRotation": [0, 0, 0.7071068, 0.7071068]}'
cat >"$work/Content/Assets/Scenes/JointStandIns.scene" <<EOF
{"_type": "Scene", "formatVersion": 1, "engineHash": "0000000000000000", "name": "JointStandIns", "nextLocalId": 20,
 "objects": [$(ball 1 Idle 0 false 408856a9d4c6b7dc "$character"), $(ball 5 Slow 2 false 408856a9d4c6b7dc "$character"),
  $(ball 9 Fast 4 false 408856a9d4c6b7dc "$character"), $(ball 13 Rigid 6 true ef81f9b671ad662b '{"_type": "FixedJoint"}'),
  $(ball 17 Soft 8 true ef81f9b671ad662b '{"_type": "FixedJoint"}')]}
EOF
stand="$("$qfphysics" joints Assets/Scenes/JointStandIns.scene --root "$work/Content" --steps 60 --every 5 \
  --motor Slow 0.01 --motor Fast 5 --soft-weld Soft 1,0.1 2>/dev/null || true)"
turned() { sed -n "s/^step 60 '$1' character turned \(.*\)$/\1/p" <<<"$stand"; }
offsets() { sed -n "s/^step \([0-9]*\) '$1' fixed offset \(.*\)$/\1 \2/p" <<<"$stand"; }
if ! awk -v i="$(turned Idle)" -v s="$(turned Slow)" -v f="$(turned Fast)" \
  'BEGIN { exit !(i != "" && i < 1 && s > 5 && s < f - 20 && f > 85 && f < 95) }'; then
  echo "physics-tool-check: the character motors did not turn their balls as their torque allows: \"$stand\"" >&2
  exit 1
fi
if ! offsets Rigid | awk '{ if ($2 > m) m = $2 } END { exit !(NR == 12 && m < 0.01) }' ||
   ! offsets Soft | awk '{ if ($2 > m) m = $2; last = $2 } END { exit !(NR == 12 && m > 0.35 && m < 0.6 && last < m - 0.25) }'; then
  echo "physics-tool-check: the welds did not hold, or the soft one did not sag and spring back: \"$stand\"" >&2
  exit 1
fi
echo "physics-tool-check: ok"
