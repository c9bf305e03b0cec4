#!/usr/bin/env bash
# Cooks a copy of the sample content and traces the boot scene with qfaudio: registration brings the
# recording engine up with the 14 built-in effects, every frame pumps the engine and flushes the gameplay
# clock after the scene pass (which updates the boot scene's five sources: the Wind Chimes, the Lantern's, the
# Chime, the Ambience and the Emitter), the Wind Chimes' AudioSource is updated with its world position, Main.mixer's buses
# are created parent first in one batch and named by their groups, and the Lantern plays its Chime into the Sfx
# group's bus.
# Usage: audio-trace-check.sh QFCOOK QFAUDIO CONTENT_DIR
set -euo pipefail
cook="$1"; audio="$2"; content="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
"$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
scene="project://Assets/Scenes/Boot.scene"
"$audio" trace "$work/Content.qfpak" "$scene" --frames 2 >"$work/trace.txt"
fail() { cat "$work/trace.txt"; echo "audio-trace-check: $1" >&2; exit 1; }
grep -q "^frame 0 Up device Default periodMilliseconds 10 " "$work/trace.txt" || fail "no Up at registration"
[ "$(grep -c '^frame 0 RegisterEffect name ' "$work/trace.txt")" -eq 14 ] || fail "not 14 built-in effects"
grep -qx "frame 0 RegisterEffect name Duck Volume" "$work/trace.txt" || fail "no Duck Volume"
for frame in 1 2; do
  # The frame's calls in order, from the last FixedUpdate work on.
  calls="$(grep "^frame $frame " "$work/trace.txt" | cut -d' ' -f3 |
    grep -xE 'MarkGameplayTick|TrackMotion|LateUpdate|UpdateSource|Pump|FlushGameplayClock' | tr '\n' ' ')"
  case "$calls" in
    *"MarkGameplayTick TrackMotion MarkGameplayTick LateUpdate UpdateSource UpdateSource UpdateSource UpdateSource UpdateSource Pump FlushGameplayClock "*) ;;
    *) fail "frame $frame calls out of order: $calls" ;;
  esac
done
grep -qx "frame 2 UpdateSource object Wind Chimes resource project://Assets/Audio/WindChimes.randomcontainer concurrency project://Assets/Audio/Sfx.concurrency position 2.000000 1.500000 0.000000 velocity 0.000000 0.000000 0.000000" \
  "$work/trace.txt" || fail "the Wind Chimes were not updated at their world position"
# Master into the listener first, then its three children into Master's bus, inside one batch; every bus a
# live mixer made is named by its group.
buses="$(grep -E '^frame [0-9]+ (CreateBus|BeginBatch|EndBatch)' "$work/trace.txt" | cut -d' ' -f3-5 | tr '\n' ' ')"
case "$buses" in
  *"BeginBatch depth 1 CreateBus output listener CreateBus output Master CreateBus output Master CreateBus output Master "*) ;;
  *) fail "Main.mixer's buses were not created parent first in one batch: $buses" ;;
esac
if grep -E '^frame [0-9]+ .*(bus|output|target) [0-9]+( |$)' "$work/trace.txt"; then fail "a mixer bus was printed by number"; fi
# The Lantern's Chime plays into the Sfx group at its field values.
grep -qE "^frame 1 Play resource project://Assets/Audio/Chime.wav startTime 0 startPosition 0 volume 1.000000 pitch 1.000000 stereoPan 0.000000 loop false output Sfx .* priority 128 concurrency project://Assets/Audio/Sfx.concurrency " \
  "$work/trace.txt" || fail "the Lantern didn't play its Chime into Sfx"
# The Wind Chimes' random container starts one of its blips as an ordinary voice.
grep -qE "^frame 1 Play resource project://Assets/Audio/Blip(220|330|440).wav " "$work/trace.txt" ||
  fail "the Wind Chimes' container didn't start a blip"
grep -qE "^frame 1 Play resource project://Assets/Audio/Ambience.wav .* loop true output Ambience " "$work/trace.txt" ||
  fail "the Ambience didn't loop into its group"
if "$audio" trace "$work/Content.qfpak" "project://Assets/Scenes/Missing.scene" --frames 1 >/dev/null 2>&1; then
  echo "audio-trace-check: a missing scene was not refused" >&2
  exit 1
fi
# Bad arguments are usage errors (exit 2): an unknown option, a frame count that is missing, fractional,
# negative or not a number, a step of 0.
for args in "--frames 2 --bogus 1" "" "--frames 1.5" "--frames -1" "--frames two" "--frames" "--frames 1 --dt 0"; do
  set +e
  # shellcheck disable=SC2086
  "$audio" trace "$work/Content.qfpak" "$scene" $args >/dev/null 2>&1
  code=$?
  set -e
  [ "$code" -eq 2 ] || { echo "audio-trace-check: '$args' exited $code, not 2" >&2; exit 1; }
done
echo "audio-trace-check: ok"
