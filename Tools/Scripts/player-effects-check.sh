#!/usr/bin/env bash
# The boot scene's effects in the player: a 300-frame run of the sample content exits 0 without a warning or an
# error and brings the effects module up; then captures of a quiet copy of the boot scene show each of the
# lantern's sparks, the dust over the plinth, the line around the plinth's top and the trail behind the turning
# tip. The quiet copy keeps the camera, sun, ground, plinth (without its turntable and the animated lantern
# prefab) and the effects; the trail's tip, its block left out, turns on an arm of its own, so nothing else moves
# by the clock. A capture with all four taken out is the baseline; a capture with one of them kept must differ
# from it, and mostly inside that one's box (its world extent projected with the boot camera). The captures run
# at least 60 frames and 1.5 s: the dust fades in over its first second or so.
# Usage: player-effects-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
cook="$1"; player="$2"; content="$3"
scripts="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "player-effects-check: $*" >&2; exit 1; }

cp -r "$content" "$work/Content"
cp "$work/Content/Assets/Scenes/Boot.scene" "$work/Boot.scene"

# Runs the player in its own folder over the content as it stands: name, arguments...
play() {
  local dir="$work/$1"; shift
  mkdir -p "$dir/Data"
  "$cook" "$work/Content" "$dir/Data/Content.qfpak" >/dev/null
  cp "$player" "$dir/tarnholm"
  local status=0
  (cd "$dir" && env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$dir/appdata" ./tarnholm "$@") >"$dir/log.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -20 "$dir/log.txt"; fail "$(basename "$dir") exited $status"
  fi
  # The load screen applies the saved screen mode, and a machine without a monitor (CI) has no exclusive full
  # screen to switch to: the engine says so and keeps the window. That is no problem of the effects.
  if grep -F -e "[ERROR]" -e "[WARN]" "$dir/log.txt" | grep -qvF "exclusive fullscreen isn't available here"; then
    grep -F -e "[ERROR]" -e "[WARN]" "$dir/log.txt" | head -5; fail "$(basename "$dir") logged a problem"
  fi
}

# The sample content as it ships, for 300 frames in a tiny window: nothing of it is looked at, and lavapipe's time
# goes with the pixels drawn.
play long --frames 300 --screen-width 160 --screen-height 90
grep -qF "Visual Effects up: the GPU particle simulation" "$work/long/log.txt" || fail "the effects module didn't come up"
if grep -qF "RenderSystem initialized headless" "$work/long/log.txt"; then
  echo "player-effects-check: no usable Vulkan driver here; nothing drawn to compare"
  exit 0
fi

# Writes the quiet copy of the boot scene keeping the named effects (sparks, dust, line, trail).
quiet() {
  python3 - "$work/Boot.scene" "$work/Content/Assets/Scenes/Boot.scene" "$@" <<'PY'
import json, sys
source, target, keep = sys.argv[1], sys.argv[2], set(sys.argv[3:])
scene = json.load(open(source))
# The samples' parent (at the origin) is left out and its children stand as roots.
samples = {row["id"] for row in scene["objects"] if row.get("parent", 0) == 0 and row.get("fields", {}).get("name") == "Samples"}
scene["objects"] = [row for row in scene["objects"] if row["id"] not in samples]
for row in scene["objects"]:
    if row.get("parent", 0) in samples:
        row["parent"] = 0
rows = {row["id"]: row for row in scene["objects"]}
def name(row): return row.get("fields", {}).get("name")
def find(n):
    found = [row for row in scene["objects"] if name(row) == n]
    if len(found) != 1:
        sys.exit(f"player-effects-check: the boot scene has {len(found)} object(s) named '{n}'")
    return found[0]
def drop(row, type_name):
    before = len(row["components"])
    row["components"] = [c for c in row["components"] if c["fields"].get("_type") != type_name]
    if len(row["components"]) != before - 1:
        sys.exit(f"player-effects-check: '{name(row)}' has no single {type_name}")
roots = {"Main Camera", "Sun", "Ground", "Environment", "Floor", "Plinth", "Dust"}
def kept(row):
    if row.get("kind") == "instance":  # the lantern prefab: its light and flare are animated
        return False
    parent = row.get("parent", 0)
    return name(row) in roots if parent == 0 else parent in rows and kept(rows[parent])
plinth, tip = find("Plinth"), find("Trail Tip")
drop(plinth, "Turntable")
tip["components"] = [c for c in tip["components"] if c["fields"].get("_type") != "MeshRenderer"]  # it turns
turntable = {"_type": "Turntable", "_degreesPerSecond": 45}
# The tip keeps its place: its arm stands where its old parent, the lantern body, stands.
arm_id = scene["nextLocalId"]
scene["nextLocalId"] += 2
arm = {"id": arm_id, "parent": 0, "type": find("Plinth")["type"],
       "fields": {"_type": "SceneObject", "name": "Trail Arm", "_localPosition": find("Lantern Body")["fields"]["_localPosition"]},
       "components": [{"id": arm_id + 1, "type": "1da6c7b05fc3808e", "fields": turntable}]}
tip["parent"] = arm_id
for effect, (row, type_name) in {"sparks": (find("Sparks"), "VisualEffect"), "dust": (find("Dust"), "VisualEffect"),
                                 "line": (plinth, "LineRenderer"), "trail": (tip, "TrailRenderer")}.items():
    if effect not in keep:
        drop(row, type_name)
scene["objects"] = [row for row in scene["objects"] if kept(row) or row is tip] + [arm]
json.dump(scene, open(target, "w"), indent="\t")
PY
}
# The player steps its clock by the wall time between frames, so a fast machine gets through 60 frames before
# the dust has faded in and the trail has grown. A capture whose run covered less than 1.5 s (from the trail
# arm's first line, as the scene starts, to the capture) runs again with twice the frames.
covered() { # log: true when the run covered enough time
  python3 - "$1" <<'PY'
import re, sys
stamps = {}
for line in open(sys.argv[1]):
    m = re.match(r"\[(\d+):(\d+):(\d+\.\d+)\]", line)
    key = "start" if "'Trail Arm' turns at" in line else "capture" if "capture written" in line else None
    if m and key:
        stamps.setdefault(key, (int(m[1]) * 60 + int(m[2])) * 60 + float(m[3]))
if len(stamps) != 2:
    print("player-effects-check: the run's start or capture line is missing", file=sys.stderr)
    sys.exit(2)
sys.exit(0 if (stamps["capture"] - stamps["start"]) % 86400 >= 1.5 else 1)
PY
}
capture() { # name, effects kept...
  local name="$1"; shift
  quiet "$@"
  local frames=60
  while :; do
    play "$name" --frames "$frames" --screen-width 320 --screen-height 240 --capture "$work/$name.png"
    local status=0
    covered "$work/$name/log.txt" || status=$?
    [ "$status" -ne 0 ] || break
    [ "$status" -eq 1 ] || fail "$name: the log doesn't show how long the run took"
    [ "$frames" -lt 3840 ] || fail "$name: $frames frames still covered less than 1.5 s"
    frames=$((frames * 2))
  done
}
capture none
for effect in sparks dust line trail; do
  capture "$effect" "$effect"
done

python3 - "$scripts/png-colour-count.py" "$work" <<'PY'
import importlib.util, math, sys
spec = importlib.util.spec_from_file_location("png", sys.argv[1])
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
work = sys.argv[2]
w, h, bpp, base = png.read_rows(f"{work}/none.png")

# The boot camera: at (0, 3, -6), pitched 25 degrees down, 60 degrees of vertical field of view.
def project(p):
    x, y, z = p[0], p[1] - 3.0, p[2] + 6.0
    c, s = math.cos(math.radians(25)), math.sin(math.radians(25))
    y, z = y * c + z * s, -y * s + z * c
    f = 1.0 / math.tan(math.radians(30))
    return ((1 + x / z * f * h / w) * w / 2, (1 - y / z * f) * h / 2)
def box(points, margin=6):
    xy = [project(p) for p in points]
    return (max(0, int(min(p[0] for p in xy)) - margin), max(0, int(min(p[1] for p in xy)) - margin),
            min(w, int(max(p[0] for p in xy)) + margin + 1), min(h, int(max(p[1] for p in xy)) + margin + 1))
def cube(lo, hi):
    return [(x, y, z) for x in (lo[0], hi[0]) for y in (lo[1], hi[1]) for z in (lo[2], hi[2])]
# World extents: the sparks leave the lantern's top (1.5 m) and fall to the plinth or beyond, the dust's box of
# 1.6 x 1.2 x 1.6 m sits around (0, 1, 0) and its motes rise, the line runs round the plinth's top (0.61 m out,
# 1.02 m up) and the trail's tip circles the axis 0.8 m out at 1.35 m.
boxes = {"sparks": box(cube((-1.0, 0.6, -1.0), (1.0, 2.6, 1.0))),
         "dust": box(cube((-0.9, 0.3, -0.9), (0.9, 2.2, 0.9))),
         "line": box(cube((-0.65, 0.98, -0.65), (0.65, 1.06, 0.65))),
         "trail": box(cube((-0.9, 1.2, -0.9), (0.9, 1.5, 0.9)))}
failed = False
for effect, (x0, y0, x1, y1) in boxes.items():
    w2, h2, bpp2, rows = png.read_rows(f"{work}/{effect}.png")
    if (w2, h2) != (w, h):
        sys.exit(f"player-effects-check: the {effect} capture is {w2}x{h2}, the baseline {w}x{h}")
    inside = outside = 0
    for y in range(h):
        a, b = rows[y], base[y]
        for x in range(w):
            i = x * bpp
            if max(abs(a[i + c] - b[i + c]) for c in range(3)) > 8:
                if x0 <= x < x1 and y0 <= y < y1:
                    inside += 1
                else:
                    outside += 1
    print(f"player-effects-check: {effect}: {inside} pixel(s) differ inside its box {[x0, y0, x1, y1]}, {outside} outside")
    if inside < 15 or outside > inside // 4:
        print(f"player-effects-check: {effect}: not drawn where it should be", file=sys.stderr)
        failed = True
sys.exit(1 if failed else 0)
PY
echo "player-effects-check: the sparks, dust, line and trail each show in the boot scene"
