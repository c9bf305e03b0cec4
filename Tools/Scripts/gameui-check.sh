#!/usr/bin/env bash
# qfgameui from outside, on the gallery document of the content folder: game texts with their tabs expanded,
# children counted without internal ones, references printed by id, SetWidth's anchor, a hover fading
# through its midpoint to the mended highlight and snapping back after a pause, a click handler, detach-all
# leaving plain elements; the gallery's png shows its coloured images; a bad line fails the run.
# usage: gameui-check.sh QFGAMEUI QFCOOK CONTENT
set -euo pipefail
tool=$1
qfcook=$2
content=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/gallery.txt" <<'SCRIPT'
doc project://Assets/UI/Game/Gallery.qfxml
frame
node title GetText
node tabbed GetText
node tabbed SetText a\tb\\c
node tabbed GetText
node gallery GetChildCount
node sprites GetChild 3
node sprites GetChild 4
node nothing GetChildCount
node nothing IsEnabled
node face GetParent
node fitted IsInside texts
node texts ForEachNode
node disabled IsEnabled
node red SetWidth 100 1
style red width
style red margin-left
node red SetWidth 60 0.5
style red margin-left
style fitted font-size
node faint GetWidgetColor
paint #red
move #tinted
frame
paint #tinted
wait 0.1
frame
paint #tinted
wait 0.2
frame
paint #tinted
move 790 590
wait 1
frame
paint #tinted
node blue OnClick
click #blue
detach-all
node tinted IsEnabled
node faint GetWidgetColor
SCRIPT
"$tool" --root "$content" "$work/gallery.txt" 2> /dev/null > "$work/gallery.out"
diff -u - "$work/gallery.out" <<'EXPECTED' >&2 || { echo "gameui-check: the gallery run differs" >&2; exit 1; }
Game elements
tab    stop
a    b\c
7
#radial
invalid
0
true
#targeted
true
#fitted
#tabbed
false
100px
-20px
0px
40px
1 1 0 0.501960813999176
fill 20 50 80 80 #ff0000ff
fill 20 370 140 50 #4080c0ff
fill 20 370 140 50 #3c78b3ff
fill 20 370 140 50 #386fa7ff
fill 20 370 140 50 #4080c0ff
click(#blue)
true
1 1 1 1
EXPECTED

# png: the gallery drawn offscreen with the UI shader cooked into a package shows its plain coloured images.
if [ -z "${QF_NO_VULKAN:-}" ]; then
  mkdir -p "$work/content/Assets/Engine/Shaders"
  shaders="$content/Assets/Engine/Shaders"
  cp -r "$shaders/UI.glsl" "$shaders/UI.glsl.meta" "$shaders/Include" "$work/content/Assets/Engine/Shaders/"
  printf '{"formatVersion": 2, "productName": "Check", "scenes": []}' > "$work/content/BootManifest.json"
  "$qfcook" "$work/content" "$work/ui.qfpak" > /dev/null 2>&1 || { echo "gameui-check: qfcook failed" >&2; exit 1; }
  printf 'doc project://Assets/UI/Game/Gallery.qfxml\nframe\npng %s\n' "$work/gallery.png" |
    "$tool" --root "$content" --package "$work/ui.qfpak" - > /dev/null 2>&1
  count() { python3 "$(dirname "$0")/png-colour-count.py" "$work/gallery.png" "$@"; }
  [ "$(count ff0000 20 50 80 80)" = 6400 ] || { echo "gameui-check: no red image" >&2; exit 1; }
  [ "$(count 00ff00 120 50 80 80)" = 6400 ] || { echo "gameui-check: no green image" >&2; exit 1; }
  [ "$(count 0000ff 220 50 80 80)" = 6400 ] || { echo "gameui-check: no blue image" >&2; exit 1; }
  [ "$(count 202428 500 50 100 80)" = 8000 ] || { echo "gameui-check: no background" >&2; exit 1; }
fi

# A line that can't run is reported and the run exits 1: missing or extra words, numbers out of range, a
# wait that never ends, escapes the text arguments don't know.
while IFS= read -r bad; do
  if printf 'doc project://Assets/UI/Game/Gallery.qfxml\n%s\n' "$bad" |
    "$tool" --root "$content" - > /dev/null 2> "$work/bad.err"; then
    echo "gameui-check: '$bad' did not fail" >&2
    exit 1
  fi
  grep -qF "qfgameui: line 2: can't run '$bad'" "$work/bad.err" || { echo "gameui-check: '$bad' not reported" >&2; exit 1; }
done <<'BAD'
node
node sprites GetChild 1e20
node sprites GetChild nan
node title GetText extra
node red OnClick twice
wait inf
node title SetText a\qb
node title SetText a\
BAD
