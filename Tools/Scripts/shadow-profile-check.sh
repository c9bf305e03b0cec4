#!/usr/bin/env bash
# Captures the boot scene with its turntable stopped twice, once with the High and once with the Low quality
# profile: the two images must differ, and every pixel that differs must be darker in the High image (within 2
# per channel) — the High profile only adds shadows. The packaged project settings choose level 0 (High); the Low
# run chooses level 1 in the player's own settings file, which must win over the packaged value.
# Usage: shadow-profile-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
cook="$1"; player="$2"; content="$3"
scripts="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
scene="$work/Content/Assets/Scenes/Boot.scene"
# The copy's boot scene: the turntable stopped, and the UI panels left out (one shows the seconds run, which a
# capture can't hold still; they cover the scene), as are the sparks and the dust (their particles move by the
# clock, so no two runs draw them alike) and Mirl with its hips' collider (its idle and its spring bones move by
# the clock too); the lantern's flicker is held still.
python3 - "$scene" <<'PY'
import json, sys
path = sys.argv[1]
scene = json.load(open(path))
kept, stopped = [], 0
for record in scene['objects']:
    if record.get('fields', {}).get('name') in ('UI Showcase', 'Sample Menu', 'Sparks', 'Dust', 'Mirl', 'MirlHips',
                                                'LoadScreen', 'ReconnectBanner'):
        continue
    for component in record.get('components', []):
        if component.get('fields', {}).get('_type') == 'Turntable':
            component['fields']['_degreesPerSecond'] = 0
            stopped += 1
    kept.append(record)
if stopped != 1 or len(kept) != len(scene['objects']) - 8:
    sys.exit('shadow-profile-check: the boot scene no longer holds one turntable, the four UI panels, the two effects and Mirl')
scene['objects'] = kept
json.dump(scene, open(path, 'w'), indent='\t')
PY
# The lantern's flicker follows the clock as well; with no depth it holds the light at its base intensity.
python3 - "$work/Content/Assets/Prefabs/Lantern.prefab" <<'PY'
import json, sys
path = sys.argv[1]
prefab = json.load(open(path))
held = 0
for record in prefab['objects']:
    for component in record.get('components', []):
        if component.get('fields', {}).get('_type') == 'LampFlicker':
            component['fields']['_amount'] = 0
            held += 1
if held != 1:
    sys.exit('shadow-profile-check: the lantern no longer holds one LampFlicker')
json.dump(prefab, open(path, 'w'), indent='\t')
PY
cp "$player" "$work/tarnholm"
cd "$work"
# The level is an index into the project's profile list, best first: 0 is High, 1 is Low.
grep -qx "qualityLevel = 0" "$work/Content/ProjectSettings.ini" || {
  echo "shadow-profile-check: the project settings don't choose [Graphics] qualityLevel = 0" >&2; exit 1; }
"$cook" "$work/Content" "$work/Data/Content.qfpak" >"$work/cook.txt" 2>&1 || { cat "$work/cook.txt"; exit 1; }
# Each run gets its own application-data folder; a level other than the packaged one goes in the player's file.
capture() {
  local name="$1" level="$2" status=0
  mkdir -p "$work/$name-appdata/Tarnholm"
  [ "$level" -eq 0 ] || printf '[Graphics]\nqualityLevel = %s\n' "$level" >"$work/$name-appdata/Tarnholm/Settings.ini"
  env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/$name-appdata" ./tarnholm --frames 30 \
    --screen-width 480 --screen-height 360 --capture "$work/$name.png" >"$work/$name.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ ! -s "$work/$name.png" ]; then
    cat "$work/$name.txt"
    echo "shadow-profile-check: the $name run exited $status without its capture" >&2
    exit 1
  fi
  if ! grep -q "quality level $level:" "$work/$name.txt"; then
    cat "$work/$name.txt"
    echo "shadow-profile-check: the $name run didn't apply quality level $level" >&2
    exit 1
  fi
  if ! grep -q "Turntable: 'Plinth' turns at 0 degrees per second" "$work/$name.txt"; then
    cat "$work/$name.txt"
    echo "shadow-profile-check: the $name run's turntable isn't stopped" >&2
    exit 1
  fi
}
capture high 0
capture low 1
# At least 500 pixels clearly darker (by more than 16 levels): High's shadows show, not only a faint tint.
python3 "$scripts/png-darker-diff.py" "$work/high.png" "$work/low.png" 2 500
# The other way round the comparison must refuse: the probe sees the brighter pixels it is there to catch.
if python3 "$scripts/png-darker-diff.py" "$work/low.png" "$work/high.png" 2 1 >/dev/null; then
  echo "shadow-profile-check: the Low image passed as the darker one" >&2
  exit 1
fi
echo "shadow-profile-check: High and Low differ only where High is darker"
