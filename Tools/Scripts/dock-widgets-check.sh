#!/usr/bin/env bash
# qfwidgets' container commands from outside: a split drag clamped by its minimum, a menu bar that switches
# menus on hover and runs actions after closing, a context menu with Escape closing one level, and a dock
# whose panels are moved, dragged to another strip, torn out, saved and restored, with the exact warnings;
# the dock sheet prints its 1372 bytes; a two-leaf dock written by png shows the bar between the leaves.
# usage: dock-widgets-check.sh QFWIDGETS
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() { # name, then the expected text on stdin
  if ! diff -u - "$work/$1" >&2; then
    echo "dock-widgets-check: $1 differs" >&2
    exit 1
  fi
}

cat > "$work/split.txt" <<'SCRIPT'
build split sizing=ratio value=0.25 minFirst=80 minSecond=80
box split.first
box split.splitter
down split.splitter
move 120 300
move 60 300
up 60 300
box split.first
SCRIPT
"$tool" "$work/split.txt" > "$work/split.out"
check split.out <<'EXPECTED'
0 0 199 600
199 0 4 600
onChange(0.1482412)
onChange(0.10050251)
0 0 80 600
EXPECTED

cat > "$work/menu.txt" <<'SCRIPT'
build menubar File(New,Recent(a,b)),Edit(Undo),Help
move menubar.Edit
box menu.0
click menubar.File
move menu.0.1
move menu.1.1
click menu.1.1
click menubar.Help
move menubar.Edit
click menu.0.0
menu 300 200 Cut,More(Deep(Leaf)),Paste
move menu.0.1
move menu.1.0
box menu.2
key Escape
box menu.2
box menu.1
move menu.0.2
click menu.0.2
SCRIPT
"$tool" "$work/menu.txt" > "$work/menu.out" 2> "$work/menu.err" || true
check menu.out <<'EXPECTED'
action(b)
action(Undo)
620 216 160 16
460 212 160 16
action(Paste)
EXPECTED
# Hovering a title opens nothing while no menu is open; Escape closed the deepest menu only.
grep -q "line 3: can't run 'box menu.0'" "$work/menu.err"
grep -q "line 16: can't run 'box menu.2'" "$work/menu.err"

cat > "$work/dock.txt" <<'SCRIPT'
view 800 600 1
dock A B C
dock-panel C root right
dock-panel B 3 bottom
dock-save
down dock.tab.A
move 430 5
move 440 5
up 440 5
dock-save
down dock.tab.B
move 200 300
move 100 300
up 100 300
dock-save
dock-restore 1 nan - 0 1 2;0 0.5 A,B,Q 1 -1 -1;0 0.5 C 0 -1 -1
dock-save
dock-restore 1 0.5 - 0 1 1;0 0.5 A 0 -1 -1
dock-restore 0 0.5 A 0 -1 -1;0 0.5 B 0 -1 -1
dock-panel Z root tab
SCRIPT
"$tool" "$work/dock.txt" > "$work/dock.out" 2> "$work/dock.err"
check dock.out <<'EXPECTED'
build(C)
build(B)
build(A)
0 1 0.5 - 0 1 2
1 0 0.5 A 0 -1 -1
2 2 0.5 - 0 3 4
3 0 0.5 C 0 -1 -1
4 0 0.5 B 0 -1 -1
0 2 0.5 - 0 1 2
1 0 0.5 C,A 1 -1 -1
2 0 0.5 B 0 -1 -1
detach(B, 100, 300)
0 0 0.5 C,A 1 -1 -1
true
build(B)
build(C)
0 1 0.5 - 0 1 2
1 0 0.5 A,B 1 -1 -1
2 0 0.5 C 0 -1 -1
false
false
EXPECTED
check dock.err <<'EXPECTED'
UI: RestoreLayout: dropping unknown panel (hash af640c4c86023e1c)
UI: RestoreLayout: malformed child reference at node 0
UI: RestoreLayout: orphan node 1
UI: DockPanel: unknown panel (hash af64174c860250cd)
EXPECTED

printf 'dock-sheet\n' | "$tool" - > "$work/sheet.out"
[ "$(wc -c < "$work/sheet.out")" = 1372 ] || { echo "dock-widgets-check: the dock sheet is not 1372 bytes" >&2; exit 1; }
grep -q '^\.dock-splitter {$' "$work/sheet.out"

# png: a two-leaf dock drawn offscreen with only the UI shader cooked into a package: the splitter colour in
# the bar between the two leaves' surface colour.
qfcook="$(dirname "$tool")/qfcook"
if [ -x "$qfcook" ] && [ -z "${QF_NO_VULKAN:-}" ]; then
  mkdir -p "$work/content/Assets/Engine/Shaders"
  shaders="$(dirname "$0")/../../Content/Assets/Engine/Shaders"
  cp -r "$shaders/UI.glsl" "$shaders/UI.glsl.meta" "$shaders/Include" "$work/content/Assets/Engine/Shaders/"
  printf '{"formatVersion": 2, "productName": "Check", "scenes": []}' > "$work/content/BootManifest.json"
  "$qfcook" "$work/content" "$work/ui.qfpak" > /dev/null 2>&1 || { echo "dock-widgets-check: qfcook failed" >&2; exit 1; }
  printf 'view 200 100 1\ndock A B\ndock-panel B root right\npng %s\n' "$work/dock.png" |
    "$tool" --package "$work/ui.qfpak" - > /dev/null
  count() { python3 "$(dirname "$0")/png-colour-count.py" "$work/dock.png" "$@"; }
  [ "$(count 000000 98 40 4 50)" = 200 ] || { echo "dock-widgets-check: no splitter bar" >&2; exit 1; }
  [ "$(count 2b2c2f 10 40 80 50)" = 4000 ] || { echo "dock-widgets-check: no left surface" >&2; exit 1; }
  [ "$(count 2b2c2f 110 40 80 50)" = 4000 ] || { echo "dock-widgets-check: no right surface" >&2; exit 1; }
fi

# A line that can't run is reported and the run exits 1.
if printf 'dock-panel A root sideways\n' | "$tool" - > /dev/null 2> "$work/bad.err"; then
  echo "dock-widgets-check: a bad line did not fail" >&2
  exit 1
fi
grep -q "line 1: can't run 'dock-panel A root sideways'" "$work/bad.err"
echo "dock-widgets-check: ok"
