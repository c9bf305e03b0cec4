#!/usr/bin/env bash
# Plays the sample content for a few frames under the Vulkan validation layer, with a simulated device loss
# and rebuild half way, and with validation switched on in the player's own settings file. The layer reports
# through the player's log as "[Vulkan]" lines: none may be a warning or an error. Without a Vulkan driver or
# without the layer there is nothing to check.
# Usage: player-validation-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
cook="$1"; player="$2"; content="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
cp "$player" "$work/tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak" >"$work/cook.txt" 2>&1 || { cat "$work/cook.txt"; exit 1; }
mkdir -p "$work/appdata/Tarnholm"
printf '[Graphics]\nvalidation = 1\n' >"$work/appdata/Tarnholm/Settings.ini"
cd "$work"
status=0
# The layer remembers the shader modules it has passed in a cache file under XDG_CACHE_HOME and skips them
# later: a fresh cache makes it look at every module. The driver keeps its compiled shaders where it usually
# does (the same folder, else the home folder's .cache, as it finds them), so that it doesn't build them all
# again; they have no bearing on what the layer looks at.
driver_cache="${XDG_CACHE_HOME:-}"
[ -n "$driver_cache" ] || driver_cache=~/.cache
env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/appdata" XDG_CACHE_HOME="$work/cache" \
  MESA_SHADER_CACHE_DIR="${MESA_SHADER_CACHE_DIR:-$driver_cache}" ./tarnholm --frames 12 --lose-device 6 \
  --screen-width 160 --screen-height 120 >"$work/run.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/run.txt"; echo "player-validation-check: the player exited $status" >&2; exit 1
fi
if grep -qF "RenderSystem initialized headless" "$work/run.txt"; then
  echo "player-validation-check: no usable Vulkan driver here; nothing to check"; exit 0
fi
if ! grep -qF "Vulkan validation layer on" "$work/run.txt"; then
  if ls /usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json >/dev/null 2>&1; then
    cat "$work/run.txt"; echo "player-validation-check: the settings file's validation = 1 didn't turn the layer on" >&2
    exit 1
  fi
  echo "player-validation-check: the validation layer isn't installed here; nothing to check"; exit 0
fi
grep -qF "device rebuilt in " "$work/run.txt" || {
  cat "$work/run.txt"; echo "player-validation-check: the simulated loss wasn't rebuilt" >&2; exit 1; }
if grep -E '\[(WARN|ERROR)\].*\[Vulkan\]|\[Vulkan\].*\[(WARN|ERROR)\]' "$work/run.txt" >"$work/layer.txt"; then
  head -c 4000 "$work/layer.txt"
  echo "player-validation-check: the validation layer reported $(wc -l <"$work/layer.txt") warning/error line(s)" >&2
  exit 1
fi
echo "player-validation-check: the sample content ran under the validation layer without a report"
