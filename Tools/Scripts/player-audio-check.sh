#!/usr/bin/env bash
# Runs the player headless for a few frames on the sample content and checks its audio device lines: with
# [Audio] device = None it opens the null device at once; with the default device and no usable sound
# driver it warns and falls back to the null device. Both close it at exit with the output peak of the boot
# scene's sounds, which reach the mix together below full scale. On SDL's disk driver the output is written
# to a file: the boot scene's 'Emitter' (alone, the other sources taken out), 4 m to the listener's right, must
# be heard on the right only, at a quarter of its clip's level.
# Usage: player-audio-check.sh QFCOOK TARNHOLM CONTENT_DIR [QFAUDIO]
set -euo pipefail
cook="$(realpath "$1")"; player="$(realpath "$2")"; content="$(realpath "$3")"; qfaudio="${4:+$(realpath "$4")}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
cp "$player" "$work/tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak" >/dev/null
cd "$work"
null_line="10.0 ms: 480 frame(s) at 48000 Hz x 1 period(s), 2 channel(s), the null device"

run() { # name, then the environment for the player
  local name="$1"; shift
  local status=0
  env -u DISPLAY LOCALAPPDATA="$work/appdata" "$@" ./tarnholm --frames 30 --screen-width 320 --screen-height 240 >"$work/$name.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/$name.txt"
    echo "player-audio-check: $name exited $status" >&2
    exit 1
  fi
}
expect_heard() { # name: the close line reports a peak below full scale, neither silence nor clipping
  if ! grep -qE ", output peak -[0-9]+\.[0-9] dBFS$" "$work/$1.txt"; then
    cat "$work/$1.txt"
    echo "player-audio-check: $1 heard nothing, or the boot scene's sounds together clip" >&2
    exit 1
  fi
}
expect() { # name, fixed text
  if ! grep -qF -- "$2" "$work/$1.txt"; then
    cat "$work/$1.txt"
    echo "player-audio-check: $1 lacks \"$2\"" >&2
    exit 1
  fi
}

mkdir -p "$work/appdata/Tarnholm"
printf '[Audio]\ndevice = None\n' > "$work/appdata/Tarnholm/Settings.ini"
run none LOCALAPPDATA="$work/appdata"
expect none "device open: $null_line (asked for 10 ms)"
expect none "Audio up: $null_line, no importer half in this build"
expect_heard none
if grep -qF "no output device could be opened" "$work/none.txt"; then
  cat "$work/none.txt"; echo "player-audio-check: device = None tried the hardware backend" >&2; exit 1
fi

mkdir -p "$work/appdata2"
run nocard LOCALAPPDATA="$work/appdata2" SDL_AUDIODRIVER=no-such-driver
expect nocard "no output device could be opened (null device until the Audio settings change or a restart)"
expect nocard "device open: $null_line (asked for 10 ms)"
expect_heard nocard
if [ -n "$qfaudio" ]; then
  # The Emitter alone: every other AudioSource of the sample content is taken out of a second copy.
  rm -rf "$work/Content" "$work/Data"
  cp -r "$content" "$work/Content"
  python3 - "$work/Content/Assets" <<'PY'
import json, pathlib, sys
for path in list(pathlib.Path(sys.argv[1]).rglob("*.scene")) + list(pathlib.Path(sys.argv[1]).rglob("*.prefab")):
    doc = json.loads(path.read_text())
    for obj in doc.get("objects", []):
        if obj.get("fields", {}).get("name") != "Emitter":
            obj["components"] = [c for c in obj.get("components", []) if c.get("fields", {}).get("_type") != "AudioSource"]
    path.write_text(json.dumps(doc, indent="\t"))
PY
  "$cook" "$work/Content" "$work/Data/Content.qfpak" >/dev/null
  mkdir -p "$work/appdata3"
  run disk LOCALAPPDATA="$work/appdata3" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/disk.raw"
  if grep -qF "no Audio Listener" "$work/disk.txt"; then
    cat "$work/disk.txt"; echo "player-audio-check: the boot scene's listener wasn't found" >&2; exit 1
  fi
  # 0.2 s ending 0.05 s before the last sound the device wrote, where the looping tone has long started and the
  # exit's stop fade hasn't begun (stereo f32 at 48 kHz). The end of the sound, not of the file: on a loaded
  # machine the player can take a while from its stop fade to closing the device, and the driver writes silence
  # all that time.
  read -r from to < <(python3 - "$work/disk.raw" <<'RAW'
import array, sys
samples = array.array("f")
with open(sys.argv[1], "rb") as f:
    data = f.read()
samples.frombytes(data[: len(data) // 4 * 4])
last = len(samples) - 1
while last >= 0 and abs(samples[last]) < 1e-4:
    last -= 1
end = (last // 2 + 1) / 48000.0
print("%.3f %.3f" % (max(0.0, end - 0.25), max(0.0, end - 0.05)))
RAW
)
  "$qfaudio" analyze "$work/disk.raw" --rate 48000 --channels 2 --from "$from" --to "$to" >"$work/tone.txt"
  "$qfaudio" analyze "$work/disk.raw" --rate 48000 --channels 2 --from "$from" --to "$to" --tone 220 >>"$work/tone.txt"
  if ! grep -qxF "channel 0: silence" "$work/tone.txt" || ! grep -qxF "channel 1: 220 Hz at -18.1 dBFS" "$work/tone.txt"; then
    cat "$work/disk.txt" "$work/tone.txt"
    echo "player-audio-check: the Emitter isn't heard at -18.1 dBFS on the right only" >&2
    exit 1
  fi
fi
echo "player-audio-check: the null device by setting and by fallback"
