#!/usr/bin/env bash
# qfgameui from outside, on the gallery's game controls: a toggle group printing its callbacks and running
# its links, notify false changing the state quietly; sliders in four directions (a click on the rail, the
# fill stretched between two insets, whole numbers, a backwards range, a press on the handle keeping its
# grab offset while dragging); the scroll view by wheel and operations with its scrollbar's handle
# following, and the pressed track paging; a text input with its placeholder; a dropdown placed below its
# button and put back hidden by a click action; an accordion of folds re-stacked by its layout group; click
# actions in order and registered actions; the png shows a linked element and the open dropdown.
# usage: gameui-controls-check.sh QFGAMEUI QFCOOK CONTENT
set -euo pipefail
tool=$1
qfcook=$2
content=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/controls.txt" <<'SCRIPT'
doc project://Assets/UI/Game/Gallery.qfxml
frame
frame
node gallery GetChildCount
on opt-a OnToggleChanged
on opt-b OnToggleChanged
on opt-c OnToggleChanged
click #opt-b
click #opt-b
click #opt-c
node extra IsVisible
node extra-button IsEnabled
node opt-a GetToggle
node opt-c SetToggle false false
node opt-c GetToggle
on slider-lr OnSliderChanged
on slider-lr OnSliderReleased
node slider-lr GetSliderValue
style handle-lr left
style fill-lr right
style fill-lr margin-right
click 645 88
style handle-lr left
on slider-rl OnSliderChanged
node slider-rl GetSliderValue
click 655 113
style handle-rl left
node slider-bt GetSliderValue
style handle-bt top
node slider-tb GetSliderValue
style handle-tb top
node slider-tb GetSliderRange
node scroller GetScrollDistanceToBottom
style thumb top
style thumb bottom
move 680 260
wheel -2
node scroller GetScrollDistanceToBottom
style rows margin-top
node scroller ScrollBy -1000
node scroller IsScrolledToBottom
style thumb bottom
node scroller ScrollToTop
frame
down 772 330
frame
frame
up 772 330
node scroller GetScrollDistanceToBottom
on name-input OnInputChanged
node name-hint IsVisible
click 700 362
node name-input IsInputFocused
type Mirl
node name-hint IsVisible
node name-input GetText
node name-input SetText
node name-hint IsVisible
node menu-button ToggleDropdown
frame
node menu-button IsDropdownOpen
box #menu
action picked
click #menu-first
node menu-button IsDropdownOpen
node menu GetParent
style menu display
frame
style fold-1 height
style fold-2 height
style fold-3 margin-top
click #fold-2-head
style fold-1 height
style fold-2 height
style fold-3 margin-top
action greet
click #act-hide
node tinted IsVisible
node extra IsVisible
click #act-show
node tinted IsVisible
node act-hide IsEnabled
unaction greet
unaction greet
frame
down 648 88
move 666 88
up 666 88
SCRIPT
"$tool" --root "$content" "$work/controls.txt" 2> /dev/null > "$work/controls.out"
diff -u - "$work/controls.out" <<'EXPECTED' >&2 || { echo "gameui-controls-check: the controls run differs" >&2; exit 1; }
7
OnToggleChanged(opt-a, false)
OnToggleChanged(opt-b, true)
OnToggleChanged(opt-b, false)
OnToggleChanged(opt-c, true)
true
true
false
false
0.5
50%
50%
-20px
OnSliderChanged(slider-lr, 0.25)
OnSliderReleased(slider-lr, 0.25)
25%
3
OnSliderChanged(slider-rl, 7)
30.000001192092896%
0.25
75%
100
0%
100 0
470
0%
75.80645084381104%
430
-40px
true
0%
242.5806427001953
true
true
OnInputChanged(name-input, M)
OnInputChanged(name-input, Mi)
OnInputChanged(name-input, Mir)
OnInputChanged(name-input, Mirl)
false
Mirl
true
true
600 418 180 48
action(picked)
false
#menu-button
none
100px
20px
124px
20px
100px
124px
action(greet)
false
true
true
false
true
false
OnSliderChanged(slider-lr, 0.3499999940395355)
OnSliderReleased(slider-lr, 0.3499999940395355)
EXPECTED

# png: the linked square appears once its toggle is on, and the open dropdown's rows are drawn below it.
if [ -z "${QF_NO_VULKAN:-}" ]; then
  mkdir -p "$work/content/Assets/Engine/Shaders"
  shaders="$content/Assets/Engine/Shaders"
  cp -r "$shaders/UI.glsl" "$shaders/UI.glsl.meta" "$shaders/Include" "$work/content/Assets/Engine/Shaders/"
  printf '{"formatVersion": 2, "productName": "Check", "scenes": []}' > "$work/content/BootManifest.json"
  "$qfcook" "$work/content" "$work/ui.qfpak" > /dev/null 2>&1 || { echo "gameui-controls-check: qfcook failed" >&2; exit 1; }
  printf '%s\n' "doc project://Assets/UI/Game/Gallery.qfxml" frame "png $work/before.png" "click #opt-c" \
    "node menu-button ToggleDropdown" frame frame "png $work/after.png" |
    "$tool" --root "$content" --package "$work/ui.qfpak" - > /dev/null 2>&1
  count() { python3 "$(dirname "$0")/png-colour-count.py" "$@"; }
  [ "$(count "$work/before.png" ff00ff 600 42 20 20)" = 0 ] || { echo "gameui-controls-check: linked square shown early" >&2; exit 1; }
  [ "$(count "$work/after.png" ff00ff 600 42 20 20)" = 400 ] || { echo "gameui-controls-check: no linked square" >&2; exit 1; }
  [ "$(count "$work/after.png" 2060a0 600 418 180 24)" = 4320 ] || { echo "gameui-controls-check: no open dropdown" >&2; exit 1; }
fi
