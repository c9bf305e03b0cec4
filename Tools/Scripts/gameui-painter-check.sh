#!/usr/bin/env bash
# qfgameui's character editor entries on the sample editor document: the terms key of the sample string table,
# no backup before a look, the server's look shown on the controls and read back unchanged (the jaw
# shapes keep their value through showing and reading with the chin blend at 10), the name filter (an
# overlong "A" and a byte from 0xF8 dropped, Cyrillic kept, blank names becoming "Mirl"), the backup
# written after a save and, in a second run, taken in over the server's look, removed from the
# preferences, and left again by Discard; a colour picker driven through node.
# usage: gameui-painter-check.sh QFGAMEUI CONTENT
set -euo pipefail
tool=$1
content=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/appdata"

{
cat <<'SCRIPT'
doc project://Assets/UI/Game/Painter.qfxml
frame
frame
call Painter.TermsKey
call Painter.SaveBackup
call Painter.LoadCustoms {"PlayerName":"  ","Race":1,"HornSize":1.5,"BodyColor0":{"_r":0.5,"_g":0.25,"_b":0.125,"_a":1},"BlendShapes":[0,0,0,0,0,0,0,0,0,0,0,0,0,10,10,18.57,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001]}
frame
call Painter.Tick
call Painter.Look
SCRIPT
printf 'call Painter.SetFilteredName Ann\xC1\x81 \xD0\x90\xF8!\n'
cat <<'SCRIPT'
call Painter.SetFilteredName \t
call Painter.Save
call Painter.OnSavedOnServer
call Painter.SaveBackup
call Painter.Play
call Painter.Look
SCRIPT
} > "$work/first.txt"
"$tool" --root "$content" "$work/first.txt" 2> /dev/null > "$work/first.out"
diff -u - "$work/first.out" <<'EXPECTED' >&2 || { echo "gameui-painter-check: the first run differs" >&2; exit 1; }
terms:fd3db16712283562
{"BodyColor0":{"_r":0.5,"_g":0.25,"_b":0.125,"_a":1},"BodyColor1":{"_r":1,"_g":1,"_b":1,"_a":1},"MagicColor":{"_r":1,"_g":0,"_b":0,"_a":1},"Race":1,"Gender":0,"Pattern":0,"ManeID":0,"BackID":0,"TailID":0,"EarsRotateRightX":0,"EarsRotateRightY":0,"EarsRotateLeftX":0,"EarsRotateLeftY":0,"EarsSizeSize":1,"PupilSize":1.1,"HornSize":1.5,"WingsSize":1,"LegsLenght":0,"BackLenght":0,"NeckLenght":0,"PlayerName":"Mirl","BlendShapes":[0,0,0,0,0,0,0,0,0,0,0,0,0,10,10,18.57,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,0,0,0,0],"ManeColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"BackColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"TailsColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"WingsColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"EyesColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}]}
Ann А!
Mirl
{"BodyColor0":{"_r":0.5,"_g":0.25,"_b":0.125,"_a":1},"BodyColor1":{"_r":1,"_g":1,"_b":1,"_a":1},"MagicColor":{"_r":1,"_g":0,"_b":0,"_a":1},"Race":1,"Gender":0,"Pattern":0,"ManeID":0,"BackID":0,"TailID":0,"EarsRotateRightX":0,"EarsRotateRightY":0,"EarsRotateLeftX":0,"EarsRotateLeftY":0,"EarsSizeSize":1,"PupilSize":1.1,"HornSize":1.5,"WingsSize":1,"LegsLenght":0,"BackLenght":0,"NeckLenght":0,"PlayerName":"Mirl","BlendShapes":[0,0,0,0,0,0,0,0,0,0,0,0,0,10,10,18.57,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,0,0,0,0],"ManeColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"BackColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"TailsColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"WingsColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"EyesColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}]}
EXPECTED
grep -q '^MirlEditorBackup = ' "$work/appdata/Tarnholm/Prefs.ini" ||
  { echo "gameui-painter-check: no backup after the save" >&2; exit 1; }

cat > "$work/second.txt" <<'SCRIPT'
doc project://Assets/UI/Game/Painter.qfxml
frame
call Painter.LoadCustoms {"PlayerName":"Server","HornSize":0.25}
call Painter.Look
call Painter.Discard
call Painter.Look
SCRIPT
"$tool" --root "$content" "$work/second.txt" 2> /dev/null > "$work/second.out"
diff -u - "$work/second.out" <<'EXPECTED' >&2 || { echo "gameui-painter-check: the second run differs" >&2; exit 1; }
{"BodyColor0":{"_r":0.5,"_g":0.25,"_b":0.125,"_a":1},"BodyColor1":{"_r":1,"_g":1,"_b":1,"_a":1},"MagicColor":{"_r":1,"_g":0,"_b":0,"_a":1},"Race":1,"Gender":0,"Pattern":0,"ManeID":0,"BackID":0,"TailID":0,"EarsRotateRightX":0,"EarsRotateRightY":0,"EarsRotateLeftX":0,"EarsRotateLeftY":0,"EarsSizeSize":1,"PupilSize":1.1,"HornSize":1.5,"WingsSize":1,"LegsLenght":0,"BackLenght":0,"NeckLenght":0,"PlayerName":"Mirl","BlendShapes":[0,0,0,0,0,0,0,0,0,0,0,0,0,10,10,18.57,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,-1.4300001,0,0,0,0],"ManeColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"BackColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"TailsColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"WingsColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"EyesColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}]}
{"BodyColor0":{"_r":1,"_g":1,"_b":1,"_a":1},"BodyColor1":{"_r":1,"_g":1,"_b":1,"_a":1},"MagicColor":{"_r":1,"_g":1,"_b":1,"_a":1},"Race":0,"Gender":0,"Pattern":0,"ManeID":0,"BackID":0,"TailID":0,"EarsRotateRightX":0,"EarsRotateRightY":0,"EarsRotateLeftX":0,"EarsRotateLeftY":0,"EarsSizeSize":1,"PupilSize":1.1,"HornSize":0.25,"WingsSize":1,"LegsLenght":0,"BackLenght":0,"NeckLenght":0,"PlayerName":"Server","BlendShapes":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,20,20,0,0,0,0,0,0,0,0,0,0,0,0],"ManeColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"BackColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"TailsColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"WingsColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}],"EyesColors":[{"_r":1,"_g":1,"_b":1,"_a":1},{"_r":1,"_g":1,"_b":1,"_a":1}]}
EXPECTED
if grep -q '^MirlEditorBackup' "$work/appdata/Tarnholm/Prefs.ini"; then
  echo "gameui-painter-check: the backup stayed after it was loaded" >&2
  exit 1
fi

# A picker through node: white from the document, a colour set from code reported once, the hex field
# rewritten, the preview opaque and the alpha element with the colour's alpha.
cat > "$work/picker.txt" <<'SCRIPT'
doc project://Assets/UI/Game/Painter.qfxml
frame
frame
node Picker3 GetPickerColor
on Picker3 OnPickerChanged
node Picker3 SetPickerColor 0 0.5 1 0.5
node Hex3 GetText
node Picker3 GetPickerColor
node Preview3 GetWidgetColor
node Alpha3 GetWidgetColor
SCRIPT
"$tool" --root "$content" "$work/picker.txt" 2> /dev/null > "$work/picker.out"
diff -u - "$work/picker.out" <<'EXPECTED' >&2 || { echo "gameui-painter-check: the picker run differs" >&2; exit 1; }
1 1 1 1
OnPickerChanged(Picker3, 0 0.5 1 0.5)
#0080ff
0 0.5 1 0.5
0 0.5 1 1
0 0.5 1 0.5
EXPECTED
echo "gameui-painter-check: ok"
