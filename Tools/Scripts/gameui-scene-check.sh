#!/usr/bin/env bash
# qfgameui's scene command on the offline scene: its loader's frames bring the world and the player, whose
# HUD panels then answer ids (a HUD element with its parent's id, one on the inventory panel, none for an
# unknown id), and the call entries drive the scene's own screens: the HUD's Bits text read back through its
# panel, the inventory opened by a call and closed by a click at its close button (the pointer goes to the
# panel holding it), a settings toggle changed as by the player, seen on its panel and in the values, and a
# chat line sent through the tool's offline client (the scene has none), which prints it. Loading
# the scene again replaces the first: its HUD comes with the frames, new. A path without an asset and an
# asset that is no scene fail with their own errors.
# usage: gameui-scene-check.sh QFGAMEUI CONTENT
set -euo pipefail
tool=$1
content=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy: the run imports into the content's cache. Settings' preferences stay in the work folder.
cp -r "$content" "$work/Content"
mkdir -p "$work/app"

cat > "$work/scene.txt" <<'SCRIPT'
scene project://Assets/Scenes/Offline.scene
frame
frame
frame
node BitsText IsValid
node NoSuchElement IsValid
node BitsText GetParent
call Hud.SetBits 12
text #BitsText
node InventoryClose IsValid
node Inventory IsVisible
call HudInventory.Open Inventory
frame
node Inventory IsVisible
click #InventoryClose
frame
node Inventory IsVisible
call HudSettings.Open
call HudSettings.Set _vsync false
node SettingsVsync GetToggle
call HudSettings.Values
call HudChat.Type hi all
call HudChat.Send
scene project://Assets/Scenes/Offline.scene
node BitsText IsValid
frame
frame
node BitsText IsValid
text #BitsText
SCRIPT
status=0
LOCALAPPDATA="$work/app" "$tool" --root "$work/Content" "$work/scene.txt" > "$work/scene.out" 2> "$work/scene.err" ||
  status=$?
if [ "$status" != 0 ]; then
  cat "$work/scene.err" >&2
  echo "gameui-scene-check: the offline scene's run failed ($status)" >&2
  exit 1
fi
diff -u - "$work/scene.out" <<'EXPECTED' >&2 || { echo "gameui-scene-check: the offline scene's run differs" >&2; exit 1; }
true
false
#GameLayout
Bits: 12
true
false
true
false
false
lodDistance=2
grassDistance=60
grassDensity=1
renderScale=100
antiAliasing=2
lowQuality=false
shadows=true
ambientOcclusion=true
vsync=false
fps=120
shadowDistance=6
terrainQuality=6
soundPlayer=20
soundUI=0
soundWeather=0
soundMusic=0
soundMaster=0
send chat hi all
false
true

EXPECTED

# The errors: the line fails, the run ends with status 1, and what came before still ran.
expect_error() {
  local path=$1 message=$2 status=0
  printf 'scene %s\nnode NoSuchElement IsValid\n' "$path" > "$work/bad.txt"
  LOCALAPPDATA="$work/app" "$tool" --root "$work/Content" "$work/bad.txt" > "$work/bad.out" 2> "$work/bad.err" || status=$?
  [ "$status" = 1 ] || { echo "gameui-scene-check: scene $path ended with $status, not 1" >&2; exit 1; }
  grep -Fxq "$message" "$work/bad.err" ||
    { cat "$work/bad.err" >&2; echo "gameui-scene-check: scene $path: no '$message'" >&2; exit 1; }
  grep -Fxq "qfgameui: line 1: can't run 'scene $path'" "$work/bad.err" ||
    { echo "gameui-scene-check: scene $path: the line did not fail" >&2; exit 1; }
  [ "$(cat "$work/bad.out")" = false ] || { echo "gameui-scene-check: scene $path: the next line did not run" >&2; exit 1; }
}
expect_error project://Assets/Scenes/Missing.scene "qfgameui: scene: no asset at this path: 'project://Assets/Scenes/Missing.scene'"
expect_error project://Assets/UI/Game/Hud.qfxml "qfgameui: scene: 'project://Assets/UI/Game/Hud.qfxml' is not a scene"
echo "gameui-scene-check: ok"
