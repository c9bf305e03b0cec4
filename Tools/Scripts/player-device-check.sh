#!/usr/bin/env bash
# Runs the player headless against the machine's Vulkan driver: the device must be selected and torn down
# without leaks, a simulated loss must be retried and rebuilt, and without any driver the player must run
# headless. Every run must exit 0.
# Usage: player-device-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
cook="$1"; player="$2"; content="$3"
scripts="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=run-until.sh
source "$scripts/run-until.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
cp "$player" "$work/tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak" >/dev/null
cd "$work"

run() { # name, then player arguments; the environment is passed through. Each run starts from fresh settings
  # and preferences of its own, so that no run takes the screen size an earlier one saved.
  local name="$1"; shift
  local status=0
  env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/appdata-$name" "$@" >"$work/$name.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/$name.txt"
    echo "player-device-check: $name exited $status" >&2
    exit 1
  fi
}
run_to() { # name, fixed text, [--then seconds], then as run: the run ends once the text is in its log
  local name="$1" line="$2"; shift 2
  local after=()
  [ "$1" != --then ] || { after=(--then "$2"); shift 2; }
  local status=0
  run_until "${after[@]}" "$work/$name.txt" "$line" env -u DISPLAY SDL_AUDIODRIVER=dummy \
    LOCALAPPDATA="$work/appdata-$name" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/$name.txt"
    echo "player-device-check: $name exited $status" >&2
    exit 1
  fi
}
expect() { # name, fixed text
  if ! grep -qF -- "$2" "$work/$1.txt"; then
    cat "$work/$1.txt"
    echo "player-device-check: $1 lacks \"$2\"" >&2
    exit 1
  fi
}

attempt_seconds() { # name, attempt number: the seconds its "couldn't rebuild device" warning gives
  local line
  line="$(grep -oE "couldn't rebuild device \(simulated, $2 attempt\(s\) in [0-9]+ s\)\. Retrying" "$work/$1.txt" | head -n 1)" || true
  if [ -z "$line" ]; then
    cat "$work/$1.txt" >&2
    echo "player-device-check: $1 lacks the warning of rebuild attempt $2" >&2
    exit 1
  fi
  line="${line##* in }"
  echo "${line%% s)*}"
}

# Runs that check no pixels draw a small window: lavapipe's time goes with the pixels drawn.
small=(--screen-width 320 --screen-height 240)
run plain ./tarnholm --frames 30 "${small[@]}"
if grep -qF "RenderSystem initialized headless" "$work/plain.txt"; then
  echo "player-device-check: no usable Vulkan driver here; only the headless run is checked"
else
  expect plain "Selected adapter: '"
  grep -qE "Selected adapter: '.*' \([0-9]+ MiB VRAM, api 1\.[3-9]\.[0-9]+\)" "$work/plain.txt" ||
    { cat "$work/plain.txt"; echo "player-device-check: malformed adapter line" >&2; exit 1; }
  if grep -qF "leaked at device teardown" "$work/plain.txt"; then
    cat "$work/plain.txt"; echo "player-device-check: leaks at teardown" >&2; exit 1
  fi
  # The boot scene's frames draw without a device error (a texture read in the wrong state, a stale handle).
  if grep -qF "[ERROR]" "$work/plain.txt"; then
    grep -F "[ERROR]" "$work/plain.txt" | head -5; echo "player-device-check: errors while drawing" >&2; exit 1
  fi
  # The loss (once the UI has drawn for a while), two failed rebuilds and the rebuild; then a second of frames
  # drawing the scene and the UI on the rebuilt device (a pipeline from before the rebuild warns at its first use).
  run_to loss "device rebuilt in " --then 1 ./tarnholm --frames 300 --lose-device 20 --fail-rebuilds 2 "${small[@]}"
  expect loss "device loss simulated"
  # The first rebuild is tried when the loss is answered, the next no sooner than a second after a failed
  # one. The seconds are the player's wall clock since the loss, so a loaded machine may report more of them:
  # what must hold is that the second attempt came at least a second after the first.
  first="$(attempt_seconds loss 1)"
  second="$(attempt_seconds loss 2)"
  if [ "$second" -lt $((first + 1)) ]; then
    cat "$work/loss.txt"
    echo "player-device-check: loss: the second rebuild attempt came $second s after the loss, the first $first s" >&2
    exit 1
  fi
  expect loss "device rebuilt in "
  # The UI drawn over the scene on the device: no headless UI, and no pipeline refused, also after a rebuild.
  run ui ./tarnholm --frames 10 --capture "$work/ui.png"
  # The boot scene's sample menu, a panel at the top right of the 1024 x 768 window: its buttons' colour.
  menu="$(python3 "$scripts/png-colour-count.py" "$work/ui.png" 3e3e41 512 0 512 384)"
  [ "$menu" -gt 1000 ] || { echo "player-device-check: the sample menu's buttons are not drawn ($menu px)" >&2; exit 1; }
  for name in ui loss; do
    expect "$name" "UISystem initialized"
    if grep -qF -e "UISystem initialized (headless)" -e "SetPipeline" -e "UI rendering disabled" "$work/$name.txt"; then
      cat "$work/$name.txt"; echo "player-device-check: $name: the UI is not drawn on the device" >&2; exit 1
    fi
  done
fi
run nodriver env VK_ICD_FILENAMES="$work/no-such-driver.json" VK_DRIVER_FILES="$work/no-such-driver.json" ./tarnholm --frames 10 "${small[@]}"
expect nodriver "RenderSystem initialized headless (no rendering available)"
echo "player-device-check: device selected, loss rebuilt, headless without a driver"
