#!/usr/bin/env bash
# qfui windows from outside: a tab torn out of a docked window opens a 480x360 panel window titled with the
# panel's title holding only that panel; with detach off none opens; dragging the main window over a panel
# window moves and closes nothing; dragging the panel window onto the main window's tab zone moves its panel
# there and closes it; lines that can't run stop the script with exit 1.
# usage: qfui-windows-check.sh QFUI
set -euo pipefail
qfui=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "qfui-windows-check: $*" >&2; exit 1; }

cat > "$work/dock.txt" <<'SCRIPT'
# Main holds two panels; Log is torn out at (900, 100).
window Main 800 600 0 0
dock Main
panel log Log
panel scene Scene View
dockpanel Main log
dockpanel Main scene
frame
tear Main log 900 100
frame
list
detach off
tear Main scene 900 500
frame
list
detach on
dockpanel Main scene
drag Main 1140 280
frame
frame
list
drag Log 400 300
frame
list
SCRIPT
"$qfui" windows "$work/dock.txt" > "$work/dock.out" 2>/dev/null
diff -u - "$work/dock.out" >&2 <<'EXPECTED' || fail "dock script differs"
window 'Main' 800x600 panels scene
window 'Log' 480x360 panel-window panels log
window 'Main' 800x600 panels
window 'Log' 480x360 panel-window panels log
window 'Main' 800x600 panels scene
window 'Log' 480x360 panel-window panels log
window 'Main' 800x600 panels scene log
EXPECTED

# The panel's title, spaces and all, names its window.
printf 'window Main 800 600 0 0\ndock Main\npanel scene Scene View\ndockpanel Main scene\ntear Main scene 900 0\nframe\nlist\n' \
  > "$work/title.txt"
[ "$("$qfui" windows "$work/title.txt" 2>/dev/null | tail -n1)" = "window 'Scene View' 480x360 panel-window panels scene" ] \
  || fail "no 'Scene View' window"

for bad in 'window Main 0 600' 'window Main 800' 'dock Nobody' 'detach maybe' 'tear Main log x 1' 'drag Nobody 1 2' \
           'dockpanel Main log' 'jump'; do
  printf 'window Main 800 600\n%s\n' "$bad" > "$work/bad.txt"
  rc=0; err="$("$qfui" windows "$work/bad.txt" 2>&1 >/dev/null)" || rc=$?
  [ "$rc" = 1 ] || fail "'$bad' was played (rc $rc)"
  grep -q "line 2: can't run '$bad'" <<<"$err" || fail "no error for '$bad': $err"
done
rc=0; "$qfui" windows "$work/missing.txt" 2>/dev/null || rc=$?
[ "$rc" = 1 ] || fail "a missing script was played"
echo "qfui-windows-check: ok"
