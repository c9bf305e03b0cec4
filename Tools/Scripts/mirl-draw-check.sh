#!/usr/bin/env bash
# Mirl drawn in the player: captures of a quiet copy of the boot scene (the still objects and Mirl, walking)
# against one without Mirl must differ, and only in a box around Mirl (and its shadow); two captures of the
# walk at different frames must differ there too, and only there. Everything else that moves by the clock
# (the turntable, physics, effects, the lantern, the UI) is left out of every copy, so the rest of the frame
# draws the same.
# Usage: mirl-draw-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
cook="$1"; player="$2"; content="$3"
scripts="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap '[ -n "${QF_KEEP_WORK:-}" ] && cp "$work"/*.png "$QF_KEEP_WORK"/ 2>/dev/null; rm -rf "$work"' EXIT
# shellcheck source=quiet-capture.sh
source "$scripts/quiet-capture.sh"

# Builds a cooked copy whose boot scene keeps only the still objects and, when asked, Mirl walking (its
# Animator on the Walk clip, its state machine left out so nothing switches it back to Idle).
prepare() { # name, with-mirl (1 or 0)
  local dir="$work/$1"
  mkdir -p "$dir"
  cp -r "$content" "$dir/Content"
  python3 - "$dir/Content/Assets/Scenes/Boot.scene" "$2" "$dir/Content/Assets/Characters/Mirl/Mirl.gltf.meta" <<'PY'
import json, sys
path, with_mirl, meta = sys.argv[1], sys.argv[2] == "1", sys.argv[3]
walk = [p["guid"] for p in json.load(open(meta))["products"] if p["key"] == "Animations/Walk"][0]
scene = json.load(open(path))
keep = {"Main Camera", "Sun", "Ground", "Environment", "Floor"} | ({"Mirl"} if with_mirl else set())
# The samples' parent (at the origin) is left out and its children stand as roots.
samples = {row["id"] for row in scene["objects"] if row.get("parent", 0) == 0 and row.get("fields", {}).get("name") == "Samples"}
scene["objects"] = [row for row in scene["objects"] if row["id"] not in samples]
for row in scene["objects"]:
    if row.get("parent", 0) in samples:
        row["parent"] = 0
rows = {row["id"]: row for row in scene["objects"]}
def kept(row):
    parent = row.get("parent", 0)
    return row.get("fields", {}).get("name") in keep if parent == 0 else parent in rows and kept(rows[parent])
scene["objects"] = [row for row in scene["objects"] if kept(row)]
renderers = 0
for row in scene["objects"]:
    if row.get("fields", {}).get("name") != "Mirl":
        continue
    row["components"] = [c for c in row["components"] if c["fields"].get("_type") != "AnimatorStateMachine"]
    for component in row["components"]:
        fields = component["fields"]
        if fields.get("_type") == "Animator":
            fields["_clip"]["assetId"] = walk
        renderers += fields.get("_type") == "SkinnedMeshRenderer"
if with_mirl and renderers != 1:
    sys.exit("mirl-draw-check: Mirl has %d SkinnedMeshRenderer(s), not one" % renderers)
json.dump(scene, open(path, "w"), indent="\t")
PY
  mkdir -p "$dir/Data"
  "$cook" "$dir/Content" "$dir/Data/Content.qfpak" >/dev/null
  cp "$player" "$dir/tarnholm"
}
capture() { quiet_capture mirl-draw-check "$1" "$2" "$3"; } # name, frames, output

prepare mirl 1
prepare empty 0
capture mirl 20 early
if grep -qF "RenderSystem initialized headless" "$work/early.txt"; then
  echo "mirl-draw-check: no usable Vulkan driver here; nothing drawn to compare"
  exit 0
fi
capture mirl 45 late
capture empty 20 empty

# The box around Mirl and its shadow, as fractions of the frame. Exits 3 when the walk's two frames differ
# too little around Mirl and nothing else is wrong.
compare() { # the walk's second frame
  python3 - "$scripts/png-colour-count.py" "$work" "$1" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("png", sys.argv[1])
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
work, second = sys.argv[2], sys.argv[3]
images = {name: png.read_rows(f"{work}/{name}.png") for name in ("early", second, "empty")}
w, h, bpp, _ = images["early"]
if any(image[:3] != (w, h, bpp) for image in images.values()):
    sys.exit("mirl-draw-check: the captures differ in size")
BOX = (0.24, 0.33, 0.46, 0.60)
box = (int(BOX[0] * w), int(BOX[1] * h), int(BOX[2] * w), int(BOX[3] * h))
def compare(a, b, what, least):
    inside, outside, first, seen = png.differences(images[a][3], images[b][3], w, h, bpp, box)
    print(f"mirl-draw-check: {what}: {inside} pixel(s) differ around Mirl, {outside} elsewhere; the differences span {seen} in the box {list(box)}")
    if outside:
        sys.exit(f"mirl-draw-check: {what}: the captures differ away from Mirl (first at {first})")
    if inside < least:
        print(f"mirl-draw-check: {what}: too few pixels differ around Mirl", file=sys.stderr)
        return False
    return True
if not compare("early", "empty", "Mirl against the scene without it", 100):
    sys.exit(1)
if not compare("early", second, f"two frames of the walk (20 and {second})", 20):
    sys.exit(3)
PY
}
# At the 0.1 s frame cap frames 20 and 45 are 2.5 s apart, whole half loops of the 1 s walk, and may both land
# on its still points (feet together); frame 33 is 0.3 s of the loop off both.
status=0
compare late || status=$?
if [ "$status" -eq 3 ]; then
  echo "mirl-draw-check: the walk's frames 20 and 45 are nearly alike; once more at frame 33"
  capture mirl 33 middle
  compare middle
elif [ "$status" -ne 0 ]; then
  exit "$status"
fi
echo "mirl-draw-check: Mirl is drawn and moves as it walks"
