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
# QF_KEEP_WORK=DIR keeps the captures; a copy that fails must not fail the check (the trap runs under -e).
trap '[ -z "${QF_KEEP_WORK:-}" ] || cp "$work"/*.png "$QF_KEEP_WORK"/ 2>/dev/null || true; rm -rf "$work"' EXIT
# shellcheck source=quiet-capture.sh
source "$scripts/quiet-capture.sh"

# Builds a cooked copy whose boot scene keeps only the still objects and, when asked, Mirl walking (its
# Animator on the Walk clip, its state machine left out so nothing switches it back to Idle). Its spring bones
# are left out too: they sway and settle for seconds on their own, and a Mirl that never walked would still
# differ between two frames by a few dozen pixels.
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
    row["components"] = [c for c in row["components"]
                         if c["fields"].get("_type") not in ("AnimatorStateMachine", "SpringBone")]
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

# The box around Mirl and its shadow, as fractions of the frame. Exits 3 when no two of the walk's captures
# differ enough around Mirl and nothing else is wrong.
compare() { # the walk's captures after the first (those after the second may be left out when they differ elsewhere)
  python3 - "$scripts/png-colour-count.py" "$work" "$@" <<'PY'
import importlib.util, itertools, sys
spec = importlib.util.spec_from_file_location("png", sys.argv[1])
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
work, walk = sys.argv[2], ["early"] + sys.argv[3:]
images = {name: png.read_rows(f"{work}/{name}.png") for name in walk + ["empty"]}
w, h, bpp, _ = images["early"]
if any(image[:3] != (w, h, bpp) for image in images.values()):
    sys.exit("mirl-draw-check: the captures differ in size")
BOX = (0.24, 0.33, 0.46, 0.60)
box = (int(BOX[0] * w), int(BOX[1] * h), int(BOX[2] * w), int(BOX[3] * h))
def compare(a, b, what, least, strict=True):
    inside, outside, first, seen = png.differences(images[a][3], images[b][3], w, h, bpp, box)
    print(f"mirl-draw-check: {what}: {inside} pixel(s) differ around Mirl, {outside} elsewhere; the differences span {seen} in the box {list(box)}")
    if outside:
        if strict:
            sys.exit(f"mirl-draw-check: {what}: the captures differ away from Mirl (first at {first})")
        return False
    return inside >= least
if not compare("early", "empty", "Mirl against the scene without it", 100):
    sys.exit("mirl-draw-check: Mirl against the scene without it: too few pixels differ around Mirl")
# One pair that differs clearly around Mirl, and nowhere else, shows the walk. The first two captures must
# differ only around Mirl; a pair with an earlier frame only counts when it does.
moved = [compare(a, b, f"two frames of the walk ({a} and {b})", 20, strict=(a, b) == ("early", "late"))
         for a, b in itertools.combinations(walk, 2)]
if not any(moved):
    print("mirl-draw-check: the walk's captures are nearly alike around Mirl", file=sys.stderr)
    sys.exit(3)
PY
}
# The Walk clip is a second long and, as imported, plays once and holds its last pose. On a fast machine
# frames 20 and 45 both fall inside it. When frames take longer than the 0.1 s cap they land on tenths of a
# second: both come after its end and show the same pose, while frame 8 falls at most 0.8 s into it and
# frame 12 near its end (the first frames, up to the fifth, are not fully drawn yet).
status=0
compare late || status=$?
if [ "$status" -eq 3 ]; then
  echo "mirl-draw-check: the walk's frames 20 and 45 are nearly alike; once more at frames 8 and 12"
  capture mirl 8 f8
  capture mirl 12 f12
  compare late f8 f12
elif [ "$status" -ne 0 ]; then
  exit "$status"
fi
echo "mirl-draw-check: Mirl is drawn and moves as it walks"
