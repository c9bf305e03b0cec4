#!/usr/bin/env bash
# The sample mixer through qfaudio: it checks valid, its canonical export is stable and still valid, its
# cooked record loads and cooks again to the same bytes, a broken source is refused with its error, and the
# cooked package holds the mixer with one sub-asset per group and per snapshot.
# Usage: mixer-check.sh QFCOOK QFPAK QFAUDIO CONTENT_DIR
set -euo pipefail
cook="$1"; pak="$2"; audio="$3"; content="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "mixer-check: $1" >&2; exit 1; }
mixer="$content/Assets/Audio/Main.mixer"
[ "$("$audio" mixer check "$mixer")" = "valid" ] || fail "the sample mixer is not valid"
"$audio" mixer export "$mixer" "$work/a.mixer"
"$audio" mixer export "$work/a.mixer" "$work/b.mixer"
cmp -s "$work/a.mixer" "$work/b.mixer" || fail "an export of an export differs"
grep -q '"Smoothstep"' "$work/a.mixer" || fail "the Night transition was not exported"
"$audio" mixer cook "$mixer" "$work/main.cooked"
[ "$("$audio" mixer load "$work/main.cooked")" = "loaded: 4 groups, 2 snapshots, same bytes" ] || fail "cook, load, cook differs"
printf '{"updateMode": "unscaledtime"}' >"$work/bad.mixer"
set +e
out="$("$audio" mixer check "$work/bad.mixer")"; code=$?
set -e
[ "$code" -eq 1 ] || fail "a broken mixer did not exit 1"
[ "$out" = "the mixer '$work/bad.mixer' wasn't read: updateMode 'unscaledtime' is neither Normal nor UnscaledTime" ] ||
  fail "unexpected error text: $out"
# Applied live: buses parent first at frame 0, an exposed "Master" and an instant transition to Night.
"$audio" mixer live "$mixer" --frames 3 --at 1 set Master=-6 --at 2 transition Night:1 0 --at 3 clear Master >"$work/live.txt"
for line in "frame 0 CreateBus output listener clock Wall followTimeScale false volume 1.000000 pitch 1.000000" \
  "frame 0 CreateBus output Master clock Wall followTimeScale false volume 1.000000 pitch 1.000000" \
  "frame 1 SetBusVolume bus Master gain 0.501187 ramp 256" \
  "frame 2 SetBusVolume bus Music gain 0.251189 ramp 256" \
  "frame 3 SetBusVolume bus Master gain 1.000000 ramp 256"; do
  grep -qx "$line" "$work/live.txt" || { cat "$work/live.txt"; fail "no '$line' in the live trace"; }
done
[ "$(grep -c '^frame [123] ' "$work/live.txt")" -eq 3 ] || { cat "$work/live.txt"; fail "an idle frame sent commands"; }
set +e
"$audio" mixer live "$mixer" --frames 1 --at 1 transition Night 1 >/dev/null 2>&1; code=$?
set -e
[ "$code" -eq 2 ] || fail "a transition without weights was not a usage error"
# An action at a frame that never runs is a usage error naming it; a refused one names the mixer file.
for at in 0 2; do
  set +e
  out=$("$audio" mixer live "$mixer" --frames 1 --at $at clear Master 2>&1 >/dev/null); code=$?
  set -e
  [ "$code" -eq 2 ] || fail "--at $at with --frames 1 was not a usage error"
  case "$out" in *"--at $at is not a frame from 1 to 1"*) ;; *) fail "unexpected --at $at error: $out" ;; esac
done
set +e
out=$("$audio" mixer live "$mixer" --frames 1 --at 1 set Master=abc 2>&1 >/dev/null); code=$?
set -e
[ "$code" -eq 2 ] || fail "a value that is not a number was not a usage error"
case "$out" in *"'--at 1 set Master=abc' isn't"*) ;; *) fail "the bad action is not named: $out" ;; esac
"$audio" mixer live "$mixer" --frames 1 --at 1 transition Dusk:1 0 >"$work/live-dusk.txt" 2>&1
grep -q "the mixer '$mixer' has no snapshot 'Dusk'" "$work/live-dusk.txt" || { cat "$work/live-dusk.txt"; fail "the refusal does not name the mixer"; }
grep -qx "frame 1 transition refused" "$work/live-dusk.txt" || fail "no refusal line"
cp -r "$content" "$work/Content"
"$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
"$pak" inspect "$work/Content.qfpak" >"$work/inspect.txt"
# Products are listed by their display names: the group and snapshot names.
for name in Master Music Sfx Ambience Day Night; do
  grep -q "project://Assets/Audio/Main.mixer:$name\$" "$work/inspect.txt" || { cat "$work/inspect.txt"; fail "no sub-asset $name in the package"; }
done
grep -q "project://Assets/Audio/Main.mixer\$" "$work/inspect.txt" || fail "no mixer in the package"
echo "mixer-check: ok"
