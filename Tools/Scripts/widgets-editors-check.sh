#!/usr/bin/env bash
# qfwidgets' editors from outside: a colour picker dragged and reverted, a swatch field opening its picker, a
# mask dropdown toggled from its list and tree rows painted, clicked and reselected print exactly the callbacks
# and probes expected; bad colours, masks and ids are refused.
# usage: widgets-editors-check.sh QFWIDGETS
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/script.txt" <<'SCRIPT'
view 800 600 1
build colorpicker color=1,0,0,1
text colorpicker.hex
box colorpicker.sv
down colorpicker.sv
up colorpicker.sv
text colorpicker.hex
key Escape
frame
build swatchfield color=1,0.5,0,1
text swatchfield.g
click swatchfield.swatch
key Escape
build maskdropdown items=Walls,Props,Water mask=5
text maskdropdown.label
click maskdropdown
click dropdown.list.1
click dropdown.list.4
text maskdropdown.label
key Escape
click 700 500
build treerow depth=0 hasChildren=1 expanded=1 label=Root userData=1
build treerow depth=1 guideMask=0 label=Leaf userData=2
text treerow.0.arrow
paint treerow.1.row
select 2
classes treerow.1.row
classes treerow.0.row
click treerow.0.arrow
click treerow.label
SCRIPT

"$tool" "$work/script.txt" > "$work/out.txt"
cat > "$work/expected.txt" <<'EXPECTED'
#ff0000ff
8 28 200 140
onBegin()
onChange(0.5, 0.25, 0.25, 1)
onEnd()
#804040ff
onBegin()
onChange(1, 0, 0, 1)
onEnd()
128
Walls, Water
onChange(7)
onChange(5)
Walls, Water
v
fill 569 0 1 301 #ffffff14
fill 569 300 7 1 #ffffff14
qfn-tree-row qfn-selected
qfn-tree-row
onToggle(1)
onSelect(2, 0)
EXPECTED
diff -u "$work/expected.txt" "$work/out.txt" || { echo "qfwidgets output differs" >&2; exit 1; }

for line in 'build colorpicker color=1,0' 'build swatchfield color=1,x,0,1' 'build maskdropdown items=a mask=-1' \
  'build maskdropdown items=a mask=18446744073709551616' 'build treerow userData=1e3' 'build treerow depth=-1' \
  'select 1 two'; do
  if printf '%s\n' "$line" | "$tool" - 2> /dev/null; then
    echo "'$line' was accepted" >&2; exit 1
  fi
done
echo "qfwidgets editors ok"
