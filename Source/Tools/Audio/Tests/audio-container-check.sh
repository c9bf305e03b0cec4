#!/usr/bin/env bash
# Containers of the sample content played by qfaudio render and measured with qfaudio analyze:
# 'Blips.randomcontainer' plays 220, 330, 440 and 220 Hz half a second apart, then nothing;
# 'Footsteps.randomcontainer' plays Step1..3 (190, 230 and 270 Hz) once each, in a shuffled order, 0.4 s apart;
# 'Music.interactivecontainer' switched to "B" at 0.5 s keeps "A" (220 Hz) to the next bar line (2 s at
# 120 bpm) and plays "B" (440 Hz) from there; a layered container over the two sines loses its 440 Hz layer
# when --layer-volume sets it to 0.
set -euo pipefail
qfaudio="$1"
content="$2"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
fail() { echo "audio-container-check: $1" >&2; exit 1; }
pitch() { # FILE FROM TO -> the left channel's line
  "$qfaudio" analyze "$1" --rate 48000 --channels 2 --from "$2" --to "$3" | grep "^channel 0:"
}

"$qfaudio" render --root "$content" --resource Assets/Audio/Blips.randomcontainer --seconds 3 --out "$out/blips.raw" > "$out/blips.log"
grep -qx "started 1 of 1 voice(s)" "$out/blips.log" || fail "Blips didn't start"
if grep -E "^(WARN|ERROR)" "$out/blips.log"; then exit 1; fi
# Each blip lasts 0.2 s from a start one device period and a block (about 15 ms) in.
for blip in "0.03 0.2 220" "0.53 0.7 330" "1.03 1.2 440" "1.53 1.7 220"; do
  set -- $blip
  line="$(pitch "$out/blips.raw" "$1" "$2")"
  echo "$line"
  echo "$line" | grep -q "pitch $3 Hz" || fail "no $3 Hz blip between $1 and $2 s"
done
for gap in "0.25 0.5" "2.05 3"; do
  set -- $gap
  [ "$(pitch "$out/blips.raw" "$1" "$2")" = "channel 0: silence" ] || fail "sound between $1 and $2 s"
done

"$qfaudio" render --root "$content" --resource Assets/Audio/Footsteps.randomcontainer --seconds 1.6 --out "$out/steps.raw" > "$out/steps.log"
grep -qx "started 1 of 1 voice(s)" "$out/steps.log" || fail "Footsteps didn't start"
if grep -E "^(WARN|ERROR)" "$out/steps.log"; then exit 1; fi
steps=""
for window in "0.02 0.18" "0.42 0.58" "0.82 0.98"; do
  set -- $window
  line="$(pitch "$out/steps.raw" "$1" "$2")"
  echo "$line"
  steps="$steps $(sed -n 's/.*pitch \([0-9]*\) Hz.*/\1/p' <<< "$line")"
done
[ "$(tr ' ' '\n' <<< "$steps" | grep . | sort -n | tr '\n' ' ')" = "190 230 270 " ] || fail "the footsteps weren't the three steps:$steps"
[ "$(pitch "$out/steps.raw" 1.0 1.6)" = "channel 0: silence" ] || fail "more than three footsteps"

"$qfaudio" render --root "$content" --resource Assets/Audio/Music.interactivecontainer --seconds 4 \
  --switch B@0.5 --out "$out/music.raw" > "$out/music.log"
if grep -E "^(WARN|ERROR)" "$out/music.log"; then exit 1; fi
pitch "$out/music.raw" 0.1 1.95 | grep -q "pitch 220 Hz" || fail "A didn't play to the bar line"
pitch "$out/music.raw" 2.1 3.9 | grep -q "pitch 440 Hz" || fail "B didn't follow at the bar line"
# An unknown clip warns once and changes nothing.
"$qfaudio" render --root "$content" --resource Assets/Audio/Music.interactivecontainer --seconds 1 \
  --switch Boss@0.1 --switch Boss@0.2 --out "$out/boss.raw" > "$out/boss.log"
[ "$(grep -c "^WARN Audio: SwitchToClip: the interactive container has no clip named 'Boss'$" "$out/boss.log")" -eq 1 ] ||
  fail "the unknown clip was not warned about once"

# A layered container over both sines, written next to a copy of the audio assets.
mkdir -p "$out/root"
cp "$content"/Assets/Audio/Sine220.wav* "$content"/Assets/Audio/Sine440.wav* "$out/root/"
id() { sed -n 's/.*"assetId": "\([^"]*\)".*/\1/p' "$out/root/$1.wav.meta"; }
cat > "$out/root/Both.layeredcontainer" <<JSON
{"layers": [{"resource": {"_handle": true, "pointeeType": "AudioResource", "assetId": "$(id Sine220)"}, "volume": 1},
            {"resource": {"_handle": true, "pointeeType": "AudioResource", "assetId": "$(id Sine440)"}, "volume": 1}]}
JSON
"$qfaudio" render --root "$out/root" --resource Both.layeredcontainer --seconds 1.9 --layer-volume 1=0@1 \
  --out "$out/both.raw" > "$out/both.log"
grep -qx "started 1 of 1 voice(s)" "$out/both.log" || fail "the layered container didn't start"
pitch "$out/both.raw" 0.1 0.9 | grep -vq "peak -9.0 dBFS" || fail "both layers didn't sound together"
pitch "$out/both.raw" 1.1 1.8 | grep -Eq "peak -9\.0 dBFS, .*pitch 220 Hz" || fail "the 440 Hz layer was not silenced"

# Malformed container operations are refused.
for args in "--switch B" "--switch B@x" "--layer-volume 1@0" "--layer-volume x=1@0" "--layer-volume 1=nan@0"; do
  # shellcheck disable=SC2086
  if "$qfaudio" render --root "$content" --resource Assets/Audio/Music.interactivecontainer --seconds 1 \
    --out "$out/x.raw" $args >/dev/null 2>&1; then fail "'$args' was accepted"; fi
done
echo "audio-container-check: ok"
