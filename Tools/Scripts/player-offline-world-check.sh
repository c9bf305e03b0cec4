#!/usr/bin/env bash
# The world without a server: the sample content cooked with the offline boot manifest (Offline.scene, whose
# WorldLoader loads on its first update) must play 120 frames without an ERROR, and its capture must show the
# world's checkered ground through the spawned player's camera, under the player's HUD. A second copy whose
# loader lists an unset world scene first must log the loader's error and still load the world from the scene
# that is set. A copy whose World.scene sets the weather to midnight (hour 0, the light root already turned
# there) must show the ground darker on average than at the default noon.
# Usage: player-offline-world-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
cook="$1"; player="$2"; content="$3"
scripts="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

prepare() { # name, python edit of Offline.scene (may be empty)[, python edit of World.scene]
  local dir="$work/$1"
  mkdir -p "$dir"
  cp -r "$content" "$dir/Content"
  cp "$dir/Content/OfflineBootManifest.json" "$dir/Content/BootManifest.json"
  if [ -n "$2" ]; then
    python3 - "$dir/Content/Assets/Scenes/Offline.scene" "$2" <<'PY'
import json, sys
path = sys.argv[1]
scene = json.load(open(path))
loader = scene["objects"][0]["components"][0]["fields"]
exec(sys.argv[2])
json.dump(scene, open(path, "w"), indent="\t")
PY
  fi
  if [ -n "${3:-}" ]; then
    python3 - "$dir/Content/Assets/Scenes/World.scene" "$3" <<'PY'
import json, sys
path = sys.argv[1]
scene = json.load(open(path))
named = {o["fields"].get("name"): o for o in scene["objects"]}
exec(sys.argv[2])
json.dump(scene, open(path, "w"), indent="\t")
PY
  fi
  "$cook" "$dir/Content" "$dir/Data/Content.qfpak" >/dev/null
  cp "$player" "$dir/tarnholm"
}
play() { # name
  local status=0
  # Each run is a fresh installation: preferences that show something once (the item lesson) start unset.
  (cd "$work/$1" && env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/$1/appdata" ./tarnholm --frames 120 --screen-width 320 \
    --screen-height 240 --capture "$work/$1.png") >"$work/$1.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/$1.txt"; echo "player-offline-world-check: $1 exited $status" >&2; exit 1
  fi
}

prepare offline ""
play offline
if grep -qF "[ERROR]" "$work/offline.txt"; then
  grep -F "[ERROR]" "$work/offline.txt" | head -5; echo "player-offline-world-check: the offline world logged an error" >&2; exit 1
fi
if grep -qF "RenderSystem initialized headless" "$work/offline.txt"; then
  echo "player-offline-world-check: no usable Vulkan driver here; the capture isn't checked"
else
  # Only the player prefab carries a camera, so the ground is seen only when the world loaded and the player
  # spawned: the lower right quarter (the HUD's chat sits bottom left) must hold both colours of the ground's
  # checker.
  python3 - "$scripts/png-colour-count.py" "$work/offline.png" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("png", sys.argv[1])
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
w, h, bpp, rows = png.read_rows(sys.argv[2])
light = green = 0
for y in range(h // 2, h):
    row = rows[y]
    for x in range(w // 2, w):
        r, g, b = row[x * bpp], row[x * bpp + 1], row[x * bpp + 2]
        if r > 180 and g > 180 and b > 180:
            light += 1
        elif g > r + 15 and g > b:
            green += 1
half = (w - w // 2) * (h - h // 2)
print(f"player-offline-world-check: {light} light and {green} green ground pixel(s) of {half} in the lower right")
# The rig glides in over the first frames, so how much of the checker shows depends on the frame times.
if light < half // 20 or green < half // 20:
    sys.exit("player-offline-world-check: the capture doesn't show the world's ground")
# The player prefab's HUD: its fourth stat bar is the only purple in the picture, at the top left.
purple = sum(1 for y in range(h // 2) for x in range(w // 2)
             if rows[y][x * bpp] > 150 and rows[y][x * bpp + 2] > 200 and rows[y][x * bpp + 1] < 140)
print(f"player-offline-world-check: {purple} pixel(s) of the HUD's fourth bar at the top left")
if purple < 50:
    sys.exit("player-offline-world-check: the capture doesn't show the HUD")
PY
fi

prepare night "" 'named["Weather"]["components"][0]["fields"]["_hour"] = 0
named["Light Root"]["fields"]["_localRotation"] = [0, 1, 0, 0]'
play night
if grep -qF "[ERROR]" "$work/night.txt"; then
  grep -F "[ERROR]" "$work/night.txt" | head -5; echo "player-offline-world-check: the world at midnight logged an error" >&2; exit 1
fi
if ! grep -qF "RenderSystem initialized headless" "$work/night.txt"; then
  # The camera rig's glide and the swaying grass move a few pixels between runs, so the two captures are
  # compared by the mean brightness of the ground beside the chat, not pixel by pixel.
  python3 - "$scripts/png-colour-count.py" "$work/night.png" "$work/offline.png" <<'PY' ||
import importlib.util, sys
spec = importlib.util.spec_from_file_location("png", sys.argv[1])
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
def ground_brightness(path):
    w, h, bpp, rows = png.read_rows(path)
    total = 0.0
    for y in range(h // 2, h):
        row = rows[y]
        for x in range(w // 2, w):
            total += 0.2126 * row[x * bpp] + 0.7152 * row[x * bpp + 1] + 0.0722 * row[x * bpp + 2]
    return total / ((w - w // 2) * (h - h // 2))
night, noon = ground_brightness(sys.argv[2]), ground_brightness(sys.argv[3])
print(f"player-offline-world-check: ground brightness {night:.1f} at midnight, {noon:.1f} at noon")
sys.exit(0 if night < 0.85 * noon else 1)
PY
    { echo "player-offline-world-check: the world at midnight isn't darker than at noon" >&2; exit 1; }
fi

prepare unset 'loader["_worldScenes"].insert(0, {"_handle": True, "pointeeType": "104e259e611b5605", "assetId": "0000000000000000-0000000000000000"})'
play unset
grep -qF "[World] [ERROR]" "$work/unset.txt" && grep -qF "a world scene is missing. Set the loader's world scenes" "$work/unset.txt" ||
  { cat "$work/unset.txt"; echo "player-offline-world-check: an unset world scene wasn't reported" >&2; exit 1; }
echo "player-offline-world-check: the offline world plays, midnight is darker than noon, and an unset world scene is reported"
