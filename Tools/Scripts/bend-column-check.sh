#!/usr/bin/env bash
# The boot scene's skinned column bent by game code: two player captures of the same quiet copy of the boot
# scene, one with the column's BendColumn at 30 degrees and one at 0, must differ, and only in a box around the
# column (and its shadow). Everything else that moves by the clock (the turntable, physics, effects, animated
# characters, the UI) is left out of both copies, so the rest of the frame draws the same.
# Usage: bend-column-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
cook="$1"; player="$2"; content="$3"
scripts="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=quiet-capture.sh
source "$scripts/quiet-capture.sh"

# Builds a cooked copy whose boot scene keeps only the still objects and the column, bent by the given angle.
prepare() { # name, angle
  local dir="$work/$1"
  mkdir -p "$dir"
  cp -r "$content" "$dir/Content"
  python3 - "$dir/Content/Assets/Scenes/Boot.scene" "$2" <<'PY'
import json, sys
path, angle = sys.argv[1], float(sys.argv[2])
scene = json.load(open(path))
keep = {"Main Camera", "Sun", "Ground", "Environment", "Floor", "Bend Column"}
# The samples' parent (at the origin) is left out and its children stand as roots.
samples = {row["id"] for row in scene["objects"] if row.get("parent", 0) == 0 and row.get("fields", {}).get("name") == "Samples"}
scene["objects"] = [row for row in scene["objects"] if row["id"] not in samples]
for row in scene["objects"]:
    if row.get("parent", 0) in samples:
        row["parent"] = 0
kept, rows = set(), []
for row in scene["objects"]:
    if row.get("parent", 0) == 0 and row.get("fields", {}).get("name") in keep:
        kept.add(row["id"])
        rows.append(row)
scene["objects"] = rows
bent = 0
for row in rows:
    for component in row.get("components", []):
        if component["fields"].get("_type") == "BendColumn":
            component["fields"]["_angleDeg"] = angle
            bent += 1
if bent != 1:
    sys.exit("bend-column-check: the boot scene has %d BendColumn(s), not one" % bent)
json.dump(scene, open(path, "w"), indent="\t")
PY
  "$cook" "$dir/Content" "$dir/Data/Content.qfpak" >/dev/null
  cp "$player" "$dir/tarnholm"
}
capture() { quiet_capture bend-column-check "$1" 20 "$1"; } # name

prepare bent 30
prepare straight 0
capture bent
if grep -qF "RenderSystem initialized headless" "$work/bent.txt"; then
  echo "bend-column-check: no usable Vulkan driver here; nothing drawn to compare"
  exit 0
fi
grep -qF "BendColumn: 'Bend Column' bends its top bone by 30 degrees" "$work/bent.txt" ||
  { cat "$work/bent.txt"; echo "bend-column-check: the column's behaviour did not start" >&2; exit 1; }
capture straight

# The box around the column and its shadow, as fractions of the frame: x from 0.62 to 0.88, y from 0.48 to 0.80.
python3 - "$scripts/png-colour-count.py" "$work/bent.png" "$work/straight.png" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("png", sys.argv[1])
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
(w, h, bpp, bent), (w2, h2, bpp2, straight) = png.read_rows(sys.argv[2]), png.read_rows(sys.argv[3])
if (w, h, bpp) != (w2, h2, bpp2):
    sys.exit("bend-column-check: the captures differ in size")
box = (int(0.62 * w), int(0.48 * h), int(0.88 * w), int(0.80 * h))
inside, outside, first, seen = png.differences(bent, straight, w, h, bpp, box)
print(f"bend-column-check: {inside} pixel(s) differ around the column, {outside} elsewhere; the differences span {seen} in the box {list(box)}")
if inside < 200:
    sys.exit("bend-column-check: the bent column looks like the straight one")
if outside:
    sys.exit(f"bend-column-check: the captures differ away from the column (first at {first})")
PY
echo "bend-column-check: the bent column differs from the straight one only around the column"
