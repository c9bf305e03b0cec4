#!/usr/bin/env bash
# Cooks a copy of the sample content and reads its clips back with qfaudio: Chime (QOA kept in memory) plays
# exactly its QOA stream, Ambience (Opus) decodes from its streamed region close to its source, a step is
# PCM, and the tool's round trips and refusals hold.
# Usage: audio-clip-check.sh QFCOOK QFAUDIO CONTENT_DIR
set -euo pipefail
cook="$1"; audio="$2"; content="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "audio-clip-check: $*" >&2; exit 1; }
cp -r "$content" "$work/Content"
"$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
pak="$work/Content.qfpak"
src="$content/Assets/Audio"

info="$("$audio" clip-info "$pak" project://Assets/Audio/Chime.wav)"
[ "$info" = "format QOA load CompressedInMemory rate 44100 channels 1 frames 22050 prime 0" ] || fail "Chime: $info"
# Every spelling the tools take for a packaged asset names the same clip: below Assets, from Assets, its guid.
guid="$(sed -n 's/.*"assetId": "\([0-9a-f-]*\)".*/\1/p' "$src/Chime.wav.meta")"
for name in Audio/Chime.wav Assets/Audio/Chime.wav "$guid"; do
  info="$("$audio" clip-info "$pak" "$name")" || fail "clip-info refused '$name'"
  [ "$info" = "format QOA load CompressedInMemory rate 44100 channels 1 frames 22050 prime 0" ] || fail "$name: $info"
done
info="$("$audio" clip-info "$pak" project://Assets/Audio/Ambience.wav)"
[ "$info" = "format Opus load Streaming rate 48000 channels 2 frames 48000 prime 9600" ] || fail "Ambience: $info"
info="$("$audio" clip-info "$pak" project://Assets/Audio/Step2.wav)"
[ "$info" = "format PCM load DecompressOnLoad rate 22050 channels 1 frames 3300 prime 0" ] || fail "Step2: $info"

"$audio" clip-decode "$pak" project://Assets/Audio/Chime.wav "$work/chime-clip.wav" >/dev/null
"$audio" qoa-encode "$src/Chime.wav" "$work/chime.qoa" >/dev/null
"$audio" qoa-decode "$work/chime.qoa" "$work/chime-qoa.wav" >/dev/null
same="$("$audio" compare "$work/chime-clip.wav" "$work/chime-qoa.wav")"
[ "$same" = "max diff 0 over 22050 frame(s)" ] || fail "Chime's play data differs from its QOA stream: $same"

"$audio" clip-decode "$pak" project://Assets/Audio/Ambience.wav "$work/ambience.wav" >/dev/null
diff="$("$audio" compare "$work/ambience.wav" "$src/Ambience.wav")"
awk -v line="$diff" 'BEGIN { split(line, w, " "); exit !(w[3] < 0.1 && w[5] == 48000) }' \
  || fail "Ambience is far from its source: $diff"

"$audio" clip-decode "$pak" project://Assets/Audio/Step1.wav "$work/step.wav" >/dev/null
diff="$("$audio" compare "$work/step.wav" "$src/Step1.wav")"
[ "$diff" = "max diff 0 over 3300 frame(s)" ] || fail "Step1 is not its PCM source: $diff"

# A recording stopped before its sizes were written reads to its end, and the tools say so once.
cp "$src/Step1.wav" "$work/unfinished.wav"
printf '\377\377\377\377' | dd of="$work/unfinished.wav" bs=1 seek=40 conv=notrunc status=none
"$audio" qoa-encode "$work/unfinished.wav" "$work/unfinished.qoa" >/dev/null 2>"$work/unfinished.txt"
grep -qx "qfaudio: '$work/unfinished.wav': the data chunk's size 4294967295 runs past the end of the file (an unfinished recording?): read to the end, 3300 whole frame(s)" "$work/unfinished.txt" \
  && [ "$(wc -l <"$work/unfinished.txt")" -eq 1 ] || fail "qoa-encode read an unfinished recording without one warning: $(cat "$work/unfinished.txt")"

# Refusals: the reason and exit 1.
! "$audio" clip-info "$pak" project://Assets/Audio/Missing.wav 2>/dev/null || fail "a missing clip was accepted"
! "$audio" clip-info "$pak" project://Assets/Scenes/Boot.scene 2>/dev/null || fail "a scene was read as a clip"
head -c 100 "$work/chime.qoa" >"$work/cut.qoa"
! "$audio" qoa-decode "$work/cut.qoa" "$work/x.wav" 2>/dev/null || fail "a truncated QOA stream was accepted"
! "$audio" compare "$work/chime-qoa.wav" "$work/ambience.wav" 2>/dev/null || fail "channel counts differ"
! "$audio" tone "$work/big.wav" --rate 48000 --channels 8 --frames 268435456 --freq 1 2>/dev/null \
  || fail "a tone past the WAV sizes was accepted"
[ ! -e "$work/big.wav" ] || fail "a refused tone left a file"
echo "audio-clip-check: ok"
