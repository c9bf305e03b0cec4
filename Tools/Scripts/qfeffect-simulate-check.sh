#!/usr/bin/env bash
# Cooks a copy of the sample content and runs qfeffect simulate over it: the sample effect from its source file
# and from the package print the same, two runs with one seed print the same, the CPU system's burst is
# counted at once while the GPU system's count comes back two frames later, and bad arguments or an unknown
# effect are refused, and a source the effect checks refuse prints their reason.
# Usage: qfeffect-simulate-check.sh QFCOOK QFEFFECT CONTENT_DIR
set -euo pipefail
cook="$1"; qfeffect="$2"; content="$3"
fail() { echo "qfeffect-simulate-check: $*" >&2; exit 1; }
expect() { [ "$1" == "$2" ] || fail "expected '$2', got '$1'"; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
rm -rf "$work/Content/Library" "$work/Content/.assets.db"
"$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
pkg="$work/Content.qfpak"

first="$("$qfeffect" simulate --package "$pkg" "$work/Content/Assets/Effects/Sparks.qfvfx" --frames 5 --seed 7)"
again="$("$qfeffect" simulate --package "$pkg" "$work/Content/Assets/Effects/Sparks.qfvfx" --frames 5 --seed 7)"
expect "$again" "$first"
packaged="$("$qfeffect" simulate --package "$pkg" project://Assets/Effects/Sparks.qfvfx --frames 5 --seed 7)"
expect "$packaged" "$first"
expect "$(echo "$first" | head -3)" "frame 0 steps 1 Sparks - Embers 10
frame 1 steps 1 Sparks - Embers 10
frame 2 steps 1 Sparks 0 Embers 11"
expect "$(echo "$first" | tail -2)" "box Sparks -2.5 -1.5 -2.5 2.5 3.5 2.5
box Embers -2.5 -1.5 -2.5 2.5 3.5 2.5"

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
