#!/usr/bin/env bash
# Cooks a copy of the sample content beside a copy of the player and runs it headless for 60 frames:
# the player must exit 0, the boot scene's turntable must have logged that it turns and the showcase must have
# logged where its panel document's title was laid out.
# Usage: player-smoke.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
cook="$1"; player="$2"; content="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
cp "$player" "$work/tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak"
cd "$work"
status=0
env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/appdata" ./tarnholm --frames 60 --screen-width 320 --screen-height 240 >"$work/out.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/out.txt"
  echo "player-smoke: the player exited $status" >&2
  exit 1
fi
if ! grep -q "Turntable: 'Plinth' turns" "$work/out.txt"; then
  cat "$work/out.txt"
  echo "player-smoke: the boot scene's turntable didn't start" >&2
  exit 1
fi
if ! grep -Eq "UIShowcase: document scale [0-9.]+, 'title' at [0-9.-]+ [0-9.-]+ [0-9.]+ [0-9.]+" "$work/out.txt"; then
  cat "$work/out.txt"
  echo "player-smoke: the showcase document wasn't laid out" >&2
  exit 1
fi
echo "player-smoke: 60 frames, boot scene running"
