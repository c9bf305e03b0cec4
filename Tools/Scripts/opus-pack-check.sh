#!/usr/bin/env bash
# Packs the Ogg Opus fixtures (made once with opus-tools, see Tools/Fixtures/Opus/RECIPE.txt) into clip Opus
# data and decodes them through the engine: the clip matches opusdec's float output from frame 648 (the
# 960 frames of the leading packet less the 312 pre-skip) exactly. Damaged files are refused with a reason.
# Usage: opus-pack-check.sh QFAUDIO FIXTURE_DIR
set -euo pipefail
audio="$1"; fixtures="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "opus-pack-check: $*" >&2; exit 1; }

for spec in Mono:1 Stereo:2; do
  name="${spec%%:*}"; channels="${spec##*:}"
  frames="$("$audio" opus-pack "$fixtures/$name.opus" "$work/$name.clip")"
  [ "$frames" = "8952" ] || fail "$name: opus-pack printed '$frames'"
  "$audio" opus-decode "$work/$name.clip" "$work/$name.wav" --channels "$channels" --frames "$frames" >/dev/null
  same="$("$audio" compare "$work/$name.wav" "$fixtures/$name.opusdec.wav" --offset 648)"
  [ "$same" = "max diff 0 over 8952 frame(s)" ] || fail "$name differs from opusdec: $same"
done

refuse() { # NAME FILE EXPECTED-REASON-FRAGMENT
  local out
  if out="$("$audio" opus-pack "$2" "$work/refused.clip" 2>&1)"; then fail "$1 was accepted"; fi
  case "$out" in *"$3"*) ;; *) fail "$1: '$out' doesn't say '$3'" ;; esac
}
src="$fixtures/Stereo.opus"
size=$(stat -c %s "$src")
head -c $((size - 1)) "$src" >"$work/cut.opus"
refuse "a cut file" "$work/cut.opus" "cut short"
cp "$src" "$work/flipped.opus"
printf '\x55' | dd of="$work/flipped.opus" bs=1 seek=$((size - 10)) conv=notrunc status=none
refuse "a damaged page" "$work/flipped.opus" "fails its CRC"
{ cat "$src"; cat "$src"; } >"$work/twice.opus"
refuse "a second stream" "$work/twice.opus" "end-of-stream page"
printf 'RIFF' >"$work/wav.opus"
refuse "not Ogg" "$work/wav.opus" "not an Ogg page"
echo "opus-pack-check: ok"
