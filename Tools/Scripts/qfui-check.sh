#!/usr/bin/env bash
# Checks qfui's output grammar from outside: written forms, the warning on standard error, rule lines and
# rich-text spans.
set -euo pipefail
qfui="$1"
fail() { echo "qfui-check: $*" >&2; exit 1; }
expect() { [ "$1" == "$2" ] || fail "expected '$2', got '$1'"; }

expect "$("$qfui" style format margin '1 2')" "1px 2px 1px 2px"
errors="$(mktemp)"
out="$("$qfui" style format color None 2>"$errors")"
err="$(cat "$errors")"; rm -f "$errors"
expect "$out" "#ff00ffff"
[[ "$err" == *"stylesheet: unparseable color 'None'"* ]] || fail "no colour warning: $err"
expect "$("$qfui" style format border-color 'var(--x)' --var --x=red)" "#ff0000ff"
expect "$("$qfui" style format padding 'var(--qfn-radius)')" "4px"

sheet="$(mktemp)"
trap 'rm -f "$sheet"' EXIT
printf '.a.b { color: red }\n:disabled { width: 1px; height: 2px }\n#ok { }\n' > "$sheet"
expect "$("$qfui" style rules "$sheet")" "$(printf '10 never decls=2\n20 class=af63dc4c8601ec8c class=af63df4c8601f1a5 decls=1\n100 id=08b05d07b5566bef decls=0')"

expect "$("$qfui" richtext 'a <b>b</b><br>c')" $'a b\\nc\n0 2\n2 3 weight=700\n3 5'
expect "$("$qfui" richtext '<size=+4>x' --size 10 --scale 2)" "$(printf 'x\n0 1 size=18')"
expect "$("$qfui" richtext "$(printf 'a\033[2Jb\tc')")" "$(printf 'a\\x1b[2Jb\\x09c\n0 8')"
if "$qfui" style format nope 1 2>/dev/null; then fail "an unknown property succeeded"; fi
# A directory opens as a file but cannot be read: refused with exit 1, not an abort.
rc=0; "$qfui" style rules "$(dirname "$sheet")" 2>/dev/null || rc=$?
expect "$rc" 1

# computed: an id rule beats a class rule whichever sheet comes first; font-size em scales the parent's.
fixture="$(mktemp -d)"
trap 'rm -f "$sheet"; rm -rf "$fixture"' EXIT
printf '.c { background-color: #ff0000; color: #00ff00 }\n' > "$fixture/class.qfss"
printf '#x { background-color: #0000ff }\n' > "$fixture/id.qfss"
for order in '"class.qfss", "id.qfss"' '"id.qfss", "class.qfss"'; do
  printf '{"viewport": [800, 600], "scale": 1, "sheets": [%s], "variables": {"--w": "3px"},
    "root": {"style": "font-size: 20px", "children": [{"id": "x", "classes": ["c"], "style": "width: var(--w); font-size: 1.5em"}]}}' \
    "$order" > "$fixture/tree.json"
  expect "$("$qfui" computed "$fixture/tree.json" x background-color color width font-size)" \
    "$(printf 'background-color: #0000ffff\ncolor: #00ff00ff\nwidth: 3px\nfont-size: 30px')"
done
if "$qfui" computed "$fixture/tree.json" nobody width 2>/dev/null; then fail "an unknown id succeeded"; fi
# A registered family resolves and is inherited by a child that names none.
font="$(cd "$(dirname "$0")/../.." && pwd)/Content/Assets/Fonts/Inter-Regular.otf"
printf '{"sheet": ".t { font-family: Body }", "fonts": {"Body": "%s"},
  "root": {"children": [{"classes": "t", "children": [{"id": "y"}]}]}}' "$font" > "$fixture/fonts.json"
expect "$("$qfui" computed "$fixture/fonts.json" y font-family)" "font-family: url(\"$font\")"

# import: a comment-only sheet is refused with the parser's text; a sheet with a rule imports.
printf '/* nothing but a comment */\n' > "$fixture/comment.qfss"
rc=0; err="$("$qfui" import "$fixture/comment.qfss" 2>&1 >/dev/null)" || rc=$?
expect "$rc" 1
[[ "$err" == *"rejected -> <stylesheet>: parsed no rules (a style document needs at least one 'selector { ... }' block)"* ]] \
  || fail "no parsed-no-rules text: $err"
expect "$("$qfui" import "$fixture/class.qfss")" "$(printf 'ok StyleSheetAsset\nrules 1\nfonts 0')"
# A sidecar that is not JSON refuses the import instead of importing with default settings.
printf 'not json {' > "$fixture/class.qfss.meta"
rc=0; "$qfui" import "$fixture/class.qfss" >/dev/null 2>&1 || rc=$?
expect "$rc" 1
# text: "ab" and a line feed in DejaVu Sans end with a stop on the second line and are two lines tall; a stray
# byte between two letters is skipped; fonts that can't be read or laid out exit 1.
sans=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
out="$("$qfui" text --font "$sans" $'ab\n')"
stops="$(grep '^stop' <<<"$out")"
expect "$(wc -l <<<"$stops")" 4
expect "$(tail -n1 <<<"$stops")" "stop 3 0 1"
line="$(grep '^line' <<<"$out" | cut -d' ' -f2)"
height="$(grep '^size' <<<"$out" | cut -d' ' -f3)"
expect "$height" "$((line * 2))"
expect "$("$qfui" text --font "$sans" --hex 618062 | grep -c '^quad')" 2
expect "$("$qfui" text --font "$sans" --hex 618062 --glyphs | grep '^glyph' | cut -d' ' -f2,3 | tr '\n' ' ')" "0 U+0061 2 U+0062 "
expect "$("$qfui" text --font "$sans" --face /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf --weight 700 --glyphs A | grep '^glyph')" "glyph 0 U+0041 DejaVu Sans Bold"
expect "$("$qfui" text --font "$sans" --weight 700 --italic --glyphs A | grep '^glyph')" "glyph 0 U+0041 DejaVu Sans Book synthetic-bold synthetic-italic"
expect "$("$qfui" text --font "$sans" --uploads --atlas 64 ab | grep '^upload' | head -n1 | cut -d' ' -f2,3)" "1 1"
# A character the given fonts lack comes from the installed fonts, as in the engine (DejaVu Sans has the Hebrew
# alef Inter lacks); --no-system-fallback keeps the answer to the given fonts.
inter="$(dirname "$0")/../../Content/Assets/Fonts/Inter-Regular.otf"
expect "$("$qfui" text --font "$inter" --glyphs $'\xd7\x90' | grep '^glyph' | cut -d' ' -f2-4)" "0 U+05D0 DejaVu"
expect "$("$qfui" text --font "$inter" --no-system-fallback --glyphs $'\xd7\x90' | grep '^glyph' | cut -d' ' -f2-4)" \
  "0 U+05D0 Inter"
rc=0; "$qfui" text --font "$fixture" x >/dev/null 2>&1 || rc=$?
expect "$rc" 1
rc=0; "$qfui" text --font "$sans" --size nope x >/dev/null 2>&1 || rc=$?
expect "$rc" 1
# layout: a 400-wide row splits by flex-grow 1 and 3; a max-width freezes the second at 200.
printf '{"viewport": [400, 100], "root": {"style": "flex-direction: column", "children": [{"style": "flex-direction: row; width: 400px; height: 20px",
  "children": [{"id": "a", "style": "flex-grow: 1"}, {"id": "b", "style": "flex-grow: 3"}]}]}}' > "$fixture/grow.json"
expect "$("$qfui" layout "$fixture/grow.json" | cut -d' ' -f1,4 | tr '\n' ' ')" "a 100 b 300 "
sed 's/flex-grow: 3/flex-grow: 3; max-width: 200px/' "$fixture/grow.json" > "$fixture/grow-max.json"
expect "$("$qfui" layout "$fixture/grow-max.json" | cut -d' ' -f1,4 | tr '\n' ' ')" "a 200 b 200 "
# A scroll container reports its range; --scroll is clamped to it and --text relays out the label.
printf '{"viewport": [200, 200], "fonts": {"Sans": "%s"}, "root": {"style": "flex-direction: column; align-items: flex-start; font-family: Sans",
  "children": [{"id": "list", "style": "flex-direction: column; height: 50px; width: 50px; overflow: scroll",
  "children": [{"id": "first", "style": "height: 40px"}, {"style": "height: 40px"}]}, {"id": "label", "text": "ab"}]}}' \
  "$sans" > "$fixture/scroll.json"
out="$("$qfui" layout "$fixture/scroll.json" --scroll list=0,100)"
expect "$(sed -n 2p <<<"$out")" "scroll 0 30"
expect "$(sed -n 3p <<<"$out")" "first 0 -30 50 40"
short="$(grep '^label' <<<"$out" | cut -d' ' -f4)"
long="$("$qfui" layout "$fixture/scroll.json" --text label=abab | grep '^label' | cut -d' ' -f4)"
awk -v a="$short" -v b="$long" 'BEGIN { exit !(a > 0 && b > a) }' || fail "label widths $short then $long"
rc=0; "$qfui" layout "$fixture/scroll.json" --text nobody=x >/dev/null 2>&1 || rc=$?
expect "$rc" 1
rc=0; "$qfui" layout "$fixture/scroll.json" --scroll list=0,1,2 >/dev/null 2>&1 || rc=$?
expect "$rc" 1
# A viewport or scale out of range is refused, not wrapped into a negative size.
for bad in '"viewport": [1e10, 5]' '"viewport": [-5, 5]' '"viewport": [1]' '"viewport": "x"' '"scale": -1'; do
  printf '{%s, "root": {"id": "a"}}' "$bad" > "$fixture/bad-size.json"
  rc=0; err="$("$qfui" layout "$fixture/bad-size.json" 2>&1 >/dev/null)" || rc=$?
  expect "$rc" 1
  grep -q 'is not' <<<"$err" || fail "no error for $bad: $err"
done
# input: two presses 0.3 s and 3 px apart click twice and double-click; moves around a press in one batch
# reach the drag handler once.
cat > "$fixture/input.json" <<'JSON'
{"viewport": [200, 100], "root": {"style": "flex-direction: row; align-items: flex-start", "children": [
  {"id": "b", "style": "width: 50px; height: 50px"},
  {"id": "d", "style": "width: 50px; height: 50px", "handlers": ["onDrag"]}]}}
JSON
printf 'down 10 10\nup 10 10\nwait 0.3\ndown 13 10\nup 13 10\n' > "$fixture/clicks.txt"
expect "$("$qfui" input "$fixture/input.json" "$fixture/clicks.txt" | grep -c 'b onClick')" 2
expect "$("$qfui" input "$fixture/input.json" "$fixture/clicks.txt" | grep -c 'b onDoubleClick')" 1
printf 'batch\nmove 60 10\nmove 61 10\nmove 62 10\ndown 62 10\nmove 63 10\nmove 64 10\nend\n' > "$fixture/drag.txt"
expect "$("$qfui" input "$fixture/input.json" "$fixture/drag.txt" | grep 'onDrag')" "d onDrag 64 10"
# Editing: a pressed field selects all, typing replaces it, a paste loses its control characters, Escape
# restores the focused text; a modal popup opened over the field keeps keys away from it.
cat > "$fixture/edit.json" <<'JSON'
{"viewport": [200, 100], "root": {"style": "flex-direction: row; align-items: flex-start", "children": [
  {"id": "f", "style": "width: 100px; height: 20px", "editable": true, "text": "old"},
  {"id": "p", "style": "width: 50px; height: 50px"}]}}
JSON
printf 'down 5 5\nup 5 5\nchar h\xc3\xa9\nkey Left shift\nclip x\\r\\ny\\tz\nkey V ctrl\nstate f\nkey Escape\nstate f\n' > "$fixture/edit.txt"
expect "$("$qfui" input "$fixture/edit.json" "$fixture/edit.txt" | grep '^f scroll')" \
  "$(printf 'f scroll 0 0 caret 4 anchor 4 text "hxyz"\nf scroll 0 0 caret 3 anchor 3 text "old"')"
printf 'focus f\npopup p 150 50 4\nchar q\nkey Escape\nchar r\nstate f\n' > "$fixture/modal.txt"
expect "$("$qfui" input "$fixture/edit.json" "$fixture/modal.txt" | grep '^f scroll')" 'f scroll 0 0 caret 1 anchor 1 text "r"'
# The tooltip shows after its delay 18 px below the pointer and goes with a press.
printf '{"viewport": [200, 100], "fonts": {"Sans": "%s"}, "root": {"style": "align-items: flex-start",
  "children": [{"id": "t", "style": "width: 50px; height: 50px", "tooltip": "help"}]}}' "$sans" > "$fixture/tooltip.json"
printf 'move 10 10\ntooltip\nwait 0.5\ntooltip\ndown 10 10\ntooltip\n' > "$fixture/tooltip.txt"
expect "$("$qfui" input "$fixture/tooltip.json" "$fixture/tooltip.txt" | grep '^tooltip')" \
  "$(printf 'tooltip none\ntooltip "help" 10 28\ntooltip none')"
# Lines that do not read, and numbers no pointer, wheel or clock can take, stop the script with an error.
for bad in 'jump 1 2' 'key Nope' 'key A meta' $'char \xff' 'char' 'move 1' 'move nan 1' 'down 1e11 1' 'up 1 -inf' 'wheel nan 0' 'wait inf' 'wait 1e30' 'scroll b nan 0'; do
  rc=0; printf '%s\n' "$bad" > "$fixture/bad.txt"; "$qfui" input "$fixture/input.json" "$fixture/bad.txt" >/dev/null 2>&1 || rc=$?
  [ "$rc" = 1 ] || fail "script line '$bad' was played (rc $rc)"
done
# Vector icons: the subset reader's summary and verbs, a refusal, sizes, the cache and a premultiplied probe.
printf '<svg viewBox="0 0 24 12"><rect fill="red" fill-opacity="0.5" width="24" height="12"/></svg>' > "$fixture/wide.svg"
expect "$("$qfui" svg "$fixture/wide.svg" --verbs)" "$(printf 'ok 24x12 shapes 1 palette 1 masks 0\nM 0 0\nL 24 0\nL 24 12\nL 0 12\nZ')"
expect "$("$qfui" icon "$fixture/wide.svg" 32 24.4 23.6 --probe 1,1)" "$(printf 'icon 32x16\nicon 24x12\nicon 24x12\nrasterisations 2\npixel 1 1 128 0 0 128')"
expect "$("$qfui" icon "$fixture/wide.svg" 8 --palette 0=#0000ffff --probe 0,0)" "$(printf 'icon 8x4\nrasterisations 1\npixel 0 0 0 0 128 128')"
printf '<svg viewBox="0 0 4 4"><rect style="fill:red" width="4" height="4"/></svg>' > "$fixture/styled.svg"
rc=0; out="$("$qfui" svg "$fixture/styled.svg")" || rc=$?
expect "$rc" 1
expect "$out" "attribute isn't in the subset: 'style'"
rc=0; "$qfui" icon "$fixture/wide.svg" 0.5 >/dev/null 2>&1 || rc=$?
expect "$rc" 1
gear="$(dirname "$0")/../../Content/Assets/UI/Icons/Gear.svg"
expect "$("$qfui" svg "$gear")" "ok 24x24 shapes 2 palette 2 masks 0"
# The hole in the middle stays clear; a tooth and the hub ring are painted.
expect "$("$qfui" icon "$gear" 24 --probe 12,12 --probe 12,2 --probe 12,7)" "$(printf 'icon 24x24\nrasterisations 1\npixel 12 12 0 0 0 0\npixel 12 2 91 103 120 255\npixel 12 7 224 160 64 255')"
# paint: a snapped box, a rotated box composited from its layer, a drop shadow's atlas tile.
printf '{"viewport":[200,100],"root":{"children":[{"style":"position: absolute; left: 10.5px; width: 10.2px; height: 5px; background-color: #ff0000"}]}}' > "$fixture/snap.json"
expect "$("$qfui" paint "$fixture/snap.json")" "$(printf 'draw tex=0 sampler=0 layer=0 first=0 count=1\ninstance 0 11 0 10 5 flags=0x0 alpha=1\natlas 0x0')"
printf '{"viewport":[300,300],"root":{"children":[{"style":"position: absolute; left: 100px; top: 100px; width: 100px; height: 20px; background-color: #ff0000; rotate: 90deg"}]}}' > "$fixture/rotated.json"
out="$("$qfui" paint "$fixture/rotated.json")"
expect "$(grep -c '^instance' <<<"$out")" 2
[[ "$out" == *"layer-begin 0 98 98 104 24"* && "$out" == *"draw tex=-1 sampler=0 layer=0 first=1 count=1"* ]] || fail "no rotated layer: $out"
[[ "$out" == *"instance 1 98 98 104 24 flags=0x50 alpha=1"* ]] || fail "no rotated composite: $out"
printf '{"viewport":[300,300],"root":{"children":[{"style":"position: absolute; left: 20px; top: 20px; width: 100px; height: 40px; background-color: #ff0000; filter: drop-shadow(2px 2px 8px #000000)"}]}}' > "$fixture/shadow.json"
out="$("$qfui" paint "$fixture/shadow.json")"
[[ "$out" == *"shadow 0 tile 112x52 at 0,0"*"atlas 128x128" ]] || fail "no shadow tile: $out"
rc=0; "$qfui" paint "$fixture/shadow.json" --focus nobody 2>/dev/null || rc=$?
expect "$rc" 1
"$qfui" --help 2>&1 | grep -q '"viewport"' || fail "--help does not describe the fixture"
# panel-scale: the screen-size mode halfway between the width and height ratios, and a missing file.
panel="$(mktemp -d)"
printf '{ "scaleMode": "ScaleWithScreenSize", "referenceResolution": [1200, 800], "match": 0.5 }' > "$panel/Hud.qfpanel"
expect "$("$qfui" panel-scale "$panel/Hud.qfpanel" 2400 400 1)" "1.25"
printf '{ "sortOrder": 2 }' > "$panel/Default.qfpanel"
expect "$("$qfui" panel-scale "$panel/Default.qfpanel" 800 600 1.5)" "1.5"
rc=0; "$qfui" panel-scale "$panel/Missing.qfpanel" 800 600 1 2>/dev/null || rc=$?
expect "$rc" 1
rm -rf "$panel"

# render: a package holding only the UI shader, cooked by the qfcook beside qfui; a red rectangle of radius
# 10 reads red at its centre and nothing in its corner, the same after a device rebuild.
qfcook="$(dirname "$qfui")/qfcook"
if [ -x "$qfcook" ] && [ -z "${QF_NO_VULKAN:-}" ]; then
  render="$(mktemp -d)"
  mkdir -p "$render/content/Assets/Engine/Shaders"
  shaders="$(dirname "$0")/../../Content/Assets/Engine/Shaders"
  cp -r "$shaders/UI.glsl" "$shaders/UI.glsl.meta" "$shaders/Include" "$render/content/Assets/Engine/Shaders/"
  printf '{"formatVersion": 2, "productName": "Check", "scenes": []}' > "$render/content/BootManifest.json"
  "$qfcook" "$render/content" "$render/ui.qfpak" >/dev/null 2>&1 || fail "qfcook of the UI shader failed"
  printf '{"viewport": [64, 64], "root": {"style": "width: 64px; height: 64px", "children": [{"style": "position: absolute; left: 12px; top: 12px; width: 40px; height: 40px; background-color: #ff0000; border-radius: 10px"}]}}' > "$render/red.json"
  for extra in "" "--restore-device"; do
    out="$("$qfui" render "$render/red.json" --out "$render/red.png" --probe 32,32 --probe 13,13 --stats \
             --package "$render/ui.qfpak" $extra 2>/dev/null)"
    expect "$out" "$(printf 'pixel 32 32 255 0 0 255\npixel 13 13 0 0 0 0\ndraws 1 instances 1 drawn 1532')"
    [ -s "$render/red.png" ] || fail "no PNG written"
  done
  rc=0; "$qfui" render "$render/red.json" --out "$render/x.png" --package "$render/missing.qfpak" 2>/dev/null || rc=$?
  expect "$rc" 1
  rm -rf "$render"
fi
echo "qfui-check: ok"
