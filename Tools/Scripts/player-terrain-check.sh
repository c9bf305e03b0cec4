#!/usr/bin/env bash
# The world's terrain tiles drawn on the device: the offline world (Offline.scene loading World.scene) plays
# 90 frames with its two terrain tiles and their grass, and again with the tiles taken out of World.scene.
# Neither run may log an ERROR or a Terrain WARN; the capture with tiles must show terrain and grass colours
# (green over the horizon band where the ground's checker ends) that the capture without them lacks. A third
# run with the tiles loses the device at frame 20: the tiles must draw again, and leak no buffer at teardown.
# Usage: player-terrain-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
cook="$1"; player="$2"; content="$3"
scripts="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

prepare() { # name, python edit of World.scene (may be empty)
  local dir="$work/$1"
  mkdir -p "$dir"
  cp -r "$content" "$dir/Content"
  cp "$dir/Content/OfflineBootManifest.json" "$dir/Content/BootManifest.json"
  if [ -n "$2" ]; then
    python3 - "$dir/Content/Assets/Scenes/World.scene" "$2" <<'PY'
import json, sys
path = sys.argv[1]
scene = json.load(open(path))
exec(sys.argv[2])
json.dump(scene, open(path, "w"), indent="\t")
PY
  fi
  "$cook" "$dir/Content" "$dir/Data/Content.qfpak" >/dev/null
  cp "$player" "$dir/tarnholm"
}
play() { # content name, capture name, extra player arguments...
  local dir="$work/$1" name="$2" status=0
  shift 2
  (cd "$dir" && env -u DISPLAY SDL_AUDIODRIVER=dummy ./tarnholm --frames 90 --screen-width 320 --screen-height 240 \
    --capture "$work/$name.png" "$@") >"$work/$name.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -20 "$work/$name.txt"; echo "player-terrain-check: $name exited $status" >&2; exit 1
  fi
  if grep -E "\[ERROR\]|\[Terrain\] \[WARN\]" "$work/$name.txt" | head -5 | grep -q .; then
    grep -E "\[ERROR\]|\[Terrain\] \[WARN\]" "$work/$name.txt" | head -5
    echo "player-terrain-check: $name logged an error" >&2; exit 1
  fi
}

prepare tiles ""
play tiles tiles
if grep -qF "RenderSystem initialized headless" "$work/tiles.txt"; then
  echo "player-terrain-check: no usable Vulkan driver here; the captures aren't checked"
  exit 0
fi
play tiles lost --lose-device 20
grep -qF "device rebuilt in " "$work/lost.txt" || { tail -20 "$work/lost.txt"; echo "player-terrain-check: no device rebuild" >&2; exit 1; }
prepare none 'scene["objects"] = [o for o in scene["objects"] if not any(c["fields"].get("_type") == "TerrainTile" for c in o["components"])]'
play none none

python3 - "$scripts/png-colour-count.py" "$work/tiles.png" "$work/none.png" "$work/lost.png" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("png", sys.argv[1])
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
w, h, bpp, tiles = png.read_rows(sys.argv[2])
_, _, _, none = png.read_rows(sys.argv[3])
_, _, _, lost = png.read_rows(sys.argv[4])

def greens(rows):
    # Terrain and grass: green over red and blue, not the checker's pale squares nor the sky's blue.
    count = 0
    for y in range(h):
        row = rows[y]
        for x in range(w):
            r, g, b = row[x * bpp], row[x * bpp + 1], row[x * bpp + 2]
            if g > r + 10 and g > b + 25 and not (r > 180 and g > 180 and b > 180):
                count += 1
    return count

with_tiles, without = greens(tiles), greens(none)
inside, outside, _, seen = png.differences(tiles, none, w, h, bpp, (0, 0, w, h), threshold=12)
print(f"player-terrain-check: {with_tiles} terrain-green pixel(s) with the tiles, {without} without; {inside} differ")
if with_tiles < w * h // 20 or with_tiles < 2 * without + w * h // 40:
    sys.exit("player-terrain-check: the capture doesn't show the terrain tiles")
if inside < w * h // 20:
    sys.exit("player-terrain-check: the tiles change too little of the capture")
after_loss = greens(lost)
print(f"player-terrain-check: {after_loss} terrain-green pixel(s) after the device loss")
if after_loss < with_tiles // 2:
    sys.exit("player-terrain-check: the tiles don't draw after a device loss")
PY
echo "player-terrain-check: the terrain tiles and their grass draw"
