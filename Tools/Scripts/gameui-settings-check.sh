#!/usr/bin/env bash
# qfgameui's settings entries on the sample settings document: a hand-edited Prefs.ini loads bounded into
# the sliders' ranges (a millionfold grass density to the slider's maximum, a NaN render scale to its
# default, anti-aliasing 7 to 3) and stays as stored until a change; the --modes list deduplicated, with
# non-positive sizes dropped, in pixel order; the frame-limit slider snapping; one change rewriting all
# seventeen keys; a bad --modes list refused.
# usage: gameui-settings-check.sh QFGAMEUI CONTENT
set -euo pipefail
tool=$1
content=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app/Tarnholm"
prefs="$work/app/Tarnholm/Prefs.ini"
printf '[Prefs]\ngrassDensityValue = 1e6\nrenderScaleValue = nan\nantiAliasingValue = 7\nfpsValue = 37\n' > "$prefs"
cp "$prefs" "$work/stored.ini"

cat > "$work/settings.txt" <<'SCRIPT'
doc project://Assets/UI/Game/Settings.qfxml
frame
call HudSettings.Values
SCRIPT
LOCALAPPDATA="$work/app" "$tool" --root "$content" --modes 1920x1080@60,800x600@60,1920x1080@144,0x768@60,1440x900@60 \
  "$work/settings.txt" > "$work/out1.txt" 2>/dev/null
cmp -s "$prefs" "$work/stored.ini" || { echo "FAIL: loading rewrote Prefs.ini"; exit 1; }

cat > "$work/settings2.txt" <<'SCRIPT'
doc project://Assets/UI/Game/Settings.qfxml
frame
call HudSettings.Open
call HudSettings.Resolutions
call HudSettings.Set _vsync false
call HudSettings.Set _fps 74
node SettingsFpsText GetText
node SettingsFps IsEnabled
call HudSettings.Close
call HudSettings.Set _fps 250
call HudSettings.Values
SCRIPT
LOCALAPPDATA="$work/app" "$tool" --root "$content" --modes 1920x1080@60,800x600@60,1920x1080@144,0x768@60,1440x900@60 \
  "$work/settings2.txt" > "$work/out2.txt" 2>/dev/null

expect() { grep -qxF -- "$2" "$work/$1" || { echo "FAIL: '$2' missing from $1:"; cat "$work/$1"; exit 1; }; }
expect out1.txt "grassDensity=2"
expect out1.txt "renderScale=100"
expect out1.txt "antiAliasing=3"
expect out1.txt "fps=37"
[ "$(sed -n '1,3p' "$work/out2.txt" | tr '\n' ' ')" = "800x600@60 1440x900@60 1920x1080@60 " ] \
  || { echo "FAIL: mode list"; cat "$work/out2.txt"; exit 1; }
expect out2.txt "FPS Limit (60)"
expect out2.txt "true"
expect out2.txt "fps=60"
expect out2.txt "vsync=false"
[ "$(grep -c 'Value = \|^vsync = ' "$prefs")" = 17 ] || { echo "FAIL: not all seventeen keys written"; cat "$prefs"; exit 1; }
grep -qx 'grassDensityValue = 2' "$prefs" || { echo "FAIL: the bounded density was not stored"; cat "$prefs"; exit 1; }

if "$tool" --root "$content" --modes 1920by1080 "$work/settings.txt" > /dev/null 2> "$work/err.txt"; then
  echo "FAIL: a bad --modes list was taken"; exit 1
fi
grep -q -- "--modes takes WxH@HZ" "$work/err.txt" || { echo "FAIL: no clear error for --modes"; exit 1; }
echo "gameui-settings-check: ok"
