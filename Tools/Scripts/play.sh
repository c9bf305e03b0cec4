#!/usr/bin/env bash
# Installs what is missing, builds, cooks the sample content beside the player and runs it: in its
# window until closed when a display is present, else headless for a bounded number of frames.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
bash Tools/Scripts/build.sh
bin="$root/build/bin"
if [ -x "$bin/qfcook" ] && [ -d "$root/Content" ]; then
  mkdir -p "$bin/Data"
  "$bin/qfcook" "$root/Content" "$bin/Data/Content.qfpak"
fi
if [ -n "${DISPLAY:-}" ]; then
  exec "$bin/tarnholm" "$@"
else
  exec "$bin/tarnholm" --frames "${QF_HEADLESS_FRAMES:-300}" "$@"
fi
