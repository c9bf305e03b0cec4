#!/usr/bin/env bash
# qfwidgets from outside: a script that drives a slider, a number field, a checkbox, a dropdown and a scroll
# view prints exactly the callbacks and probes expected, float arguments in their shortest float form; the
# sheet prints its 8632 bytes; a line that can't run is reported and exits 1.
# usage: widgets-check.sh QFWIDGETS
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/script.txt" <<'SCRIPT'
view 800 600 1
build slider min=0 max=10 value=5
box slider.rail
classes slider.knob
down 6 300
move 794 300
move 400 300
up 900 340
box slider.knob
build numberfield min=0 max=100 value=1 label=X
click numberfield.input
type 1e3
key Enter
key Enter
text numberfield.input
build checkbox
click checkbox
build dropdown choices=en,de,fr,zh-Hans index=1
text dropdown.label
click dropdown
classes dropdown.list.1
key Down
key Enter
text dropdown.label
build scrollview rows=20 height=100 width=100
paint scrollview.track
SCRIPT

"$tool" "$work/script.txt" > "$work/out.txt"
cat > "$work/expected.txt" <<'EXPECTED'
0 292 800 16
qfn-slider-knob
onBegin()
onChange(0)
valueChanged(0)
onChange(10)
valueChanged(10)
onChange(5)
valueChanged(5)
onEnd()
394 294 12 12
onChange(100)
100
onChange(true)
valueChanged(1)
de
qfn-menu-item qfn-selected
onChange(2)
valueChanged(2)
fr
fill 790 0 10 100 #141516ff
fill 792 0 6 25 #6b6b7aff
EXPECTED
diff -u "$work/expected.txt" "$work/out.txt" || { echo "qfwidgets output differs" >&2; exit 1; }

# A slider's float argument prints as the shortest text that reads back as that float, not widened to a double.
[ "$(printf 'build slider min=0 max=1 value=0\ndown 6 300\nmove 262 300\n' | "$tool" - | grep '^onChange' | tail -n1)" = \
  "onChange(0.3248731)" ] || { echo "a float argument isn't in its shortest float form" >&2; exit 1; }

[ "$(printf 'sheet\n' | "$tool" - | wc -c)" = 8632 ] || { echo "the sheet is not 8632 bytes" >&2; exit 1; }

if printf 'build gizmo\n' | "$tool" - 2> "$work/error.txt"; then
  echo "an unknown kind was accepted" >&2; exit 1
fi
[ "$(cat "$work/error.txt")" = "qfwidgets: line 1: can't run 'build gizmo'" ] ||
  { echo "unexpected error text: $(cat "$work/error.txt")" >&2; exit 1; }
# Typed text is UTF-8: each character arrives once, as itself.
[ "$(printf 'build textfield\nclick textfield\ntype h\xc3\xa9 \xe2\x96\xbc\xf0\x9f\x99\x82\nkey Enter\n' | "$tool" -)" = \
  "$(printf 'onCommit(h\xc3\xa9 \xe2\x96\xbc\xf0\x9f\x99\x82)')" ] || { echo "typed UTF-8 text changed" >&2; exit 1; }

# Whole-number arguments out of their range (or not numbers at all) are refused, not wrapped.
for line in 'build dropdown choices=a index=-5' 'build vectorfield count=-1' 'build vectorfield count=nan' \
  'build numberfield decimals=1e400' 'build scrollview rows=1e12'; do
  if printf '%s\n' "$line" | "$tool" - > /dev/null 2> "$work/error.txt"; then
    echo "'$line' was accepted" >&2; exit 1
  fi
  [ "$(cat "$work/error.txt")" = "qfwidgets: line 1: can't run '$line'" ] ||
    { echo "unexpected error text: $(cat "$work/error.txt")" >&2; exit 1; }
done
echo "qfwidgets checks passed"
