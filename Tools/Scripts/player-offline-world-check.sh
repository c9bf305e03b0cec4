#!/usr/bin/env bash
# The world without a server: the sample content cooked with the offline boot manifest (Offline.scene, whose
# WorldLoader loads on its first update) must play 120 frames without an ERROR, and its capture must show the
# world's checkered ground through the spawned player's camera. A second copy whose loader lists an unset
# world scene first must log the loader's error and still load the world from the scene that is set. A copy
# whose World.scene sets the weather to midnight (hour 0, the light root already turned there) must capture
# darker than the default noon: a third of the pixels clearly darker, and none brighter by more than the
# lamps, which come on at night, add to the ground near them.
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
  # A private preferences folder, whose shadow setting (3 steps, 67.5 units) keeps about the reach of the
  # engine's default profile (60) that the noon and midnight captures were compared with.
  mkdir -p "$dir/app/Tarnholm"
  printf '[Prefs]\nshadowValue = 3\n' > "$dir/app/Tarnholm/Prefs.ini"
}
play() { # name
  local status=0
  (cd "$work/$1" && env -u DISPLAY LOCALAPPDATA="$work/$1/app" SDL_AUDIODRIVER=dummy ./tarnholm --frames 120 --screen-width 320 \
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
  # spawned: the lower half must hold both colours of the ground's checker.
  python3 - "$scripts/png-colour-count.py" "$work/offline.png" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("png", sys.argv[1])
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
w, h, bpp, rows = png.read_rows(sys.argv[2])
light = green = 0
for y in range(h // 2, h):
    row = rows[y]
    for x in range(w):
        r, g, b = row[x * bpp], row[x * bpp + 1], row[x * bpp + 2]
        if r > 180 and g > 180 and b > 180:
            light += 1
        elif g > r + 15 and g > b:
            green += 1
half = w * (h - h // 2)
print(f"player-offline-world-check: {light} light and {green} green ground pixel(s) of {half} in the lower half")
if light < half // 10 or green < half // 10:
    sys.exit("player-offline-world-check: the capture doesn't show the world's ground")
PY
fi

prepare night "" 'named["Weather"]["components"][0]["fields"]["_hour"] = 0
named["Light Root"]["fields"]["_localRotation"] = [0, 1, 0, 0]'
play night
if grep -qF "[ERROR]" "$work/night.txt"; then
  grep -F "[ERROR]" "$work/night.txt" | head -5; echo "player-offline-world-check: the world at midnight logged an error" >&2; exit 1
fi
if ! grep -qF "RenderSystem initialized headless" "$work/night.txt"; then
  python3 "$scripts/png-darker-diff.py" "$work/night.png" "$work/offline.png" 96 25600 ||
    { echo "player-offline-world-check: the world at midnight isn't darker than at noon" >&2; exit 1; }
fi

prepare unset 'loader["_worldScenes"].insert(0, {"_handle": True, "pointeeType": "104e259e611b5605", "assetId": "0000000000000000-0000000000000000"})'
play unset
grep -qF "[World] [ERROR]" "$work/unset.txt" && grep -qF "a world scene is missing. Set the loader's world scenes" "$work/unset.txt" ||
  { cat "$work/unset.txt"; echo "player-offline-world-check: an unset world scene wasn't reported" >&2; exit 1; }
echo "player-offline-world-check: the offline world plays, midnight is darker than noon, and an unset world scene is reported"
