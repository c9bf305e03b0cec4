#!/usr/bin/env bash
# The benchmark, screenshots and the device-loss watch on the player, headless on the machine's Vulkan driver:
# - a capture job of Tools/Bench/world.json's two 320x200 views writes two .tga files of real, different
#   pixels (and their .rgba16f with "radiance"), then the player closes itself;
# - a measure job writes bench.csv: its header and one 14-field row per view, and zones.csv;
# - a passive job appends "live," rows to live.csv; a job without "out" is refused and the game runs on;
# - --screenshot-frame writes the main camera's PNG under the Pictures folder;
# - a device that stays lost after ten failed rebuilds ends the game once (TARNHOLM_NO_DIALOGS), one that is
#   rebuilt after nine does not.
# Usage: bench-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
cook="$1"; player="$2"; content="$3"
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=run-until.sh
source "$root/Tools/Scripts/run-until.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
cp "$player" "$work/tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak" >/dev/null
cd "$work"

fail() { # name, message
  cat "$work/$1.txt" >&2
  echo "bench-check: $1: $2" >&2
  exit 1
}
run() { # name, then environment assignments and player arguments
  local name="$1"; shift
  local status=0
  # Under the sanitizers, LeakSanitizer's tracer crashes at these runs' exit ("Tracer caught signal 11"), a
  # failure of the runtime, not a finding: leaks are left to the player checks of the same scenes (PlayerSmoke).
  env -u DISPLAY SDL_AUDIODRIVER=dummy HOME="$work/home" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$@" >"$work/$name.txt" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$name" "exited $status"
}
run_to() { # name, [--in file], fixed text, then as run: the run ends once the text is there
  local name="$1"; shift
  local watched=()
  [ "$1" != --in ] || { watched=(--in "$2"); shift 2; }
  local line="$1"; shift
  local status=0
  run_until "${watched[@]}" "$work/$name.txt" "$line" env -u DISPLAY SDL_AUDIODRIVER=dummy HOME="$work/home" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@" || status=$?
  [ "$status" -eq 0 ] || fail "$name" "exited $status"
}
expect() { # name, fixed text
  grep -qF -- "$2" "$work/$1.txt" || fail "$1" "lacks \"$2\""
}
count() { # name, fixed text
  grep -cF -- "$2" "$work/$1.txt" || true
}
job() { # output file, python edits of the sample job's dict j
  python3 - "$root/Tools/Bench/world.json" "$1" "$2" <<'PY'
import json, sys
j = json.load(open(sys.argv[1]))
exec(sys.argv[3])
json.dump(j, open(sys.argv[2], "w"))
PY
}
small=(--screen-width 320 --screen-height 200)

run probe ./tarnholm --frames 5 "${small[@]}"
if grep -qF "RenderSystem initialized headless" "$work/probe.txt"; then
  echo "bench-check: no usable Vulkan driver here; nothing is checked"
  exit 0
fi

# Capture: two views, each a 320x200 TGA (18-byte header + 4 bytes a pixel) and its HDR colour.
mkdir -p capture
job capture.json "j['out'] = '$work/capture'; j['capture'] = True; j['radiance'] = True; j['startSeconds'] = 0.5"
run capture env TARNHOLM_BENCH=capture.json ./tarnholm --frames 3000 "${small[@]}"
expect capture "2 view(s) -> $work/capture"
for view in ground horizon; do
  expect capture "wrote $work/capture/$view.tga at game time "
  [ "$(stat -c %s "capture/$view.tga")" -eq 256018 ] || fail capture "$view.tga is $(stat -c %s "capture/$view.tga") bytes"
  [ "$(stat -c %s "capture/$view.rgba16f")" -eq $((8 + 320 * 200 * 8)) ] || fail capture "$view.rgba16f has the wrong size"
done
[ "$(count capture "frames run complete")" -eq 0 ] || fail capture "the run didn't close itself"
[ ! -e capture/bench.csv ] || fail capture "a capture run wrote bench.csv"
python3 - capture/ground.tga capture/horizon.tga <<'PY' || fail capture "the captures aren't real, different pictures"
import sys
pictures = [open(path, "rb").read()[18:] for path in sys.argv[1:]]
for path, pixels in zip(sys.argv[1:], pictures):
    colours = len({pixels[i:i + 3] for i in range(0, len(pixels), 4)})
    print(f"bench-check: {path}: {colours} colour(s)")
    if colours < 16:
        sys.exit(f"{path} has only {colours} colour(s)")
differing = sum(1 for i in range(0, len(pictures[0]), 4) if pictures[0][i:i + 3] != pictures[1][i:i + 3])
if differing < len(pictures[0]) // 40:
    sys.exit(f"the two views differ in only {differing} pixel(s)")
PY

# Measure: bench.csv holds the header and one 14-field row per view.
mkdir -p measure
job measure.json "j['out'] = '$work/measure'; j['startSeconds'] = 0.2; j['settleSeconds'] = 0.2; j['measureSeconds'] = 0.5"
run measure env TARNHOLM_BENCH=measure.json ./tarnholm --frames 3000 "${small[@]}"
expect measure "wrote $work/measure/bench.csv"
python3 - measure/bench.csv measure/zones.csv <<'PY' || fail measure "bench.csv or zones.csv is malformed"
import sys
lines = open(sys.argv[1]).read().splitlines()
assert lines[0] == "view,frames,avg_ms,p50_ms,p95_ms,p99_ms,max_ms,fps,draws,triangles,shadow_maps,procedural,main_thread,cores", lines[0]
assert [line.split(",")[0] for line in lines[1:]] == ["ground", "horizon"], lines
for line in lines[1:]:
    fields = line.split(",")
    assert len(fields) == 14 and int(fields[1]) > 0, line
zones = open(sys.argv[2]).read().splitlines()
assert zones and all(len(z.split(",")) == 5 for z in zones), zones
assert any(z.startswith("ground,Render,0,") for z in zones), zones
PY

# Passive: a "live" row every 0.3 s of a normal run (which ends at the first).
mkdir -p passive
echo "{\"passive\": true, \"out\": \"$work/passive\", \"measureSeconds\": 0.3}" >passive.json
run_to passive --in "$work/passive/live.csv" "live," env TARNHOLM_BENCH=passive.json ./tarnholm --frames 120 "${small[@]}"
grep -q "^live,[0-9]*,.*" passive/live.csv || fail passive "live.csv has no live rows"

# A job without "out" is refused; the game runs its frames.
echo '{"scenes": ["96af4d70e3579ce2-c32a069e03057a05"], "views": [{}]}' >bad.json
run bad env TARNHOLM_BENCH=bad.json ./tarnholm --frames 10 "${small[@]}"
expect bad "[Bench] [ERROR]"
expect bad "job 'bad.json' needs scenes, views and out"
expect bad "frames run complete"

# The developer screenshot of the main camera.
run_to shot "screenshot saved: " ./tarnholm --frames 30 --screenshot-frame 10 "${small[@]}"
expect shot "screenshot saved: $work/home/Pictures/Tarnholm/Screen_"
shot="$(ls "$work"/home/Pictures/Tarnholm/Screen_*.png | head -n 1)"
[ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' ')" = "89504e470d0a1a0a" ] || fail shot "$shot isn't a PNG"

# A device lost for good: the ERROR and the dialog line once, then the game ends before its frames do. The
# boot scene's load screen has given the game its string table by then, so the dialog says the text, not the key.
run lost env TARNHOLM_NO_DIALOGS=1 TARNHOLM_LANG=en ./tarnholm --frames 100000 --lose-device 30 --fail-rebuilds 100 "${small[@]}"
[ "$(count lost "graphics device lost for good after 10 rebuild(s), quitting")" -eq 1 ] || fail lost "no single ERROR"
[ "$(count lost "[Render] [INFO]")" -ge 1 ] && [ "$(count lost "dialog: ")" -eq 1 ] || fail lost "no single dialog line"
expect lost "dialog: The graphics device stopped working and could not be restarted. Tarnholm will close."
[ "$(count lost "frames run complete")" -eq 0 ] || fail lost "the game didn't end before its frames"
# Rebuilt after nine failures: the watch never acts. The run may last twice the frames the first took to give
# up, so the tenth attempt (which succeeds here) comes well inside it; it ends once the device is rebuilt.
frames="$(grep -oE "player exited after [0-9]+ frame" "$work/lost.txt" | grep -oE "[0-9]+")"
run_to nine "device rebuilt in " env TARNHOLM_NO_DIALOGS=1 ./tarnholm --frames $((frames * 2 + 100)) --lose-device 30 --fail-rebuilds 9 "${small[@]}"
expect nine "device rebuilt in "
[ "$(count nine "lost for good")" -eq 0 ] && [ "$(count nine "dialog: ")" -eq 0 ] || fail nine "the watch acted on a rebuilt device"
echo "bench-check: captures, reports, live rows, screenshot and the device watch behave"
