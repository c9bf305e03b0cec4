#!/usr/bin/env bash
# qfgameui's call entries on the sample HUD document: the counter written at bind time, stats bars in the
# frame's order with the third and fourth pairs swapped and the 10 % empty colour, a zero maximum ignored
# but the online count taken, Bits; the chat dropping a line from a sender the client does not know and,
# with the local tab on, one from 5 units away (4.99 is heard), keeping own and system lines, newest row
# first, never reading names or texts as markup, not sending ".", printing "send chat TEXT" for a line it
# would send, the typing indicator ending with the send, and the relative times after a minute; the
# character pose standing up after lying only when the rest of the lie transition plus a second has
# passed, a boop's parameters, and sitting refused while moving.
# usage: gameui-hud-check.sh QFGAMEUI CONTENT
set -euo pipefail
tool=$1
content=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/hud.txt" <<'SCRIPT'
doc project://Assets/UI/Game/Hud.qfxml
frame
call Hud.Text
call Hud.SetStats 1 10 1.01 10 3 10 8 10 3
call Hud.SetBits 12
call Hud.Text
call Hud.Bars
call Hud.SetStats 5 10 5 0 5 10 5 10 9
call Hud.Text
call Client.OwnId 7
call HudChat.Receive 3 1 <b>Ann</b> hello <i>there</i>
call Client.Local 0 0 0
call Client.Remote 3 4.99 0 0 2
call Client.Remote 4 0 0 5
call HudChat.SetLocalTab 1
call HudChat.Receive 3 2 <b>Ann</b> hello <i>there</i>
call HudChat.Receive 4 1 Far too far
call HudChat.SetLocalTab 0
call HudChat.Receive 4 1 Far heard now
call HudChat.Receive 7 1 Me mine
call HudChat.Receive -1 0 System welcome
call HudChat.Rows
call HudChat.Lines
call HudChat.Type .
call HudChat.IsTyping
call HudChat.Send
call HudChat.IsTyping
call HudChat.Type hi all
call HudChat.Send
wait 61
frame
call HudChat.Rows
call MirlPose.Update 0.1
call MirlPose.Lower
call MirlPose.Lower
call MirlPose.Raise
call MirlPose.Raise
call MirlPose.State
call MirlPose.Update 2.2
call MirlPose.State
call MirlPose.Update 0.1
call MirlPose.State
call MirlPose.Boop
call MirlPose.Params
call MirlPose.Speed 1
call MirlPose.Update 2
call MirlPose.Lower
SCRIPT
"$tool" --root "$content" "$work/hud.txt" 2> /dev/null > "$work/hud.out"
diff -u - "$work/hud.out" <<'EXPECTED' >&2 || { echo "gameui-hud-check: the HUD run differs" >&2; exit 1; }
FPS: 0   Online: 1

FPS: 0   Online: 3
Bits: 12
bar1 0.10000000149011612 0.9300000071525574 0.3700000047683716 0.30000001192092896 1 | 1 0 0 1
bar2 0.10099999606609344 0.9293000102043152 0.37070000171661377 0.30000001192092896 1 | 1 1 1 1
bar3 0.800000011920929 0.4399999976158142 0.8600000143051147 0.30000001192092896 1 | 1 1 1 1
bar4 0.30000001192092896 0.7899999618530273 0.5099999904632568 0.30000001192092896 1 | 1 1 1 1
FPS: 0   Online: 9
Bits: 12
System: | welcome | now
Me: | mine | now
Far: | heard now | now
<b>Ann</b>: | hello <i>there</i> | now
3 2 <b>Ann</b>: hello <i>there</i>
4 1 Far: heard now
7 1 Me: mine
-1 0 System: welcome
true
false
send chat hi all
System: | welcome | 1 min ago
Me: | mine | 1 min ago
Far: | heard now | 1 min ago
<b>Ann</b>: | hello <i>there</i> | 1 min ago
true
true
true
true
posture 0 busy 1 seated 1
posture 0 busy 1 seated 1
posture 0 busy 0 seated 0
true
Back 0
Boop 1
FlyForce 0.13958193361759186
Jump 0
Movement 0
SitAndLie 0
Stride 1
false
EXPECTED
