#!/usr/bin/env bash
# Plays the cooked sample content against the fake game server on 127.0.0.1: with the server's dev ticket
# the player connects, signs in over the pinned stream and the tagged datagrams and enters the world as
# player 7, the server's notices shown at the top right; with a ticket whose pin is not the server's
# certificate the link ends with the TLS text. In a real window under Xvfb, the server replays the sample item
# events once the world is entered: Tab opens the inventory, whose rows show on the screen, and a click on the
# first row sends its item's use request (item event 19). Without Xvfb that last run is left out.
# Usage: player-game-server-check.sh QFCOOK TARNHOLM CONTENT_DIR (QF_KEEP_WORK=DIR keeps the run logs)
set -euo pipefail
cook="$1"; player="$2"; content="$3"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
server=""
. "$here/x-display.sh"
player_pid=""
cleanup() { [ -z "$player_pid" ] || kill "$player_pid" 2>/dev/null || true; x_display_stop; [ -z "$server" ] || kill "$server" 2>/dev/null || true; [ -z "${QF_KEEP_WORK:-}" ] || cp "$work"/*.txt "$QF_KEEP_WORK"/ 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "player-game-server-check: $*" >&2; exit 1; }
cp -r "$content" "$work/Content"
cp "$player" "$work/tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak" >/dev/null
cd "$work"

start_server() { # options...
  rm -f "$work/ticket.json"
  python3 "$here/fake-game-server.py" --ticket "$work/ticket.json" --record "$work/record.jsonl" --timeout 900 "$@" \
    >"$work/server.txt" 2>&1 &
  server=$!
  for _ in $(seq 1 200); do [ -s "$work/ticket.json" ] && break; sleep 0.05; done
  [ -s "$work/ticket.json" ] || { cat "$work/server.txt"; fail "the fake server wrote no ticket"; }
}
stop_server() { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; server=""; }
play() { # frames [player options...]; the player's output goes to out.txt
  local status=0 frames="$1"
  shift
  env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/appdata" TARNHOLM_DEV_TICKET="$work/ticket.json" \
    ./tarnholm --frames "$frames" --screen-width 320 --screen-height 240 "$@" >"$work/out.txt" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$work/out.txt"; fail "the player exited $status"; }
}

start_server --bundle --notice --others
port="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["tcpPort"])' "$work/ticket.json")"
ticket="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ticket"])' "$work/ticket.json")"
play 240 --capture "$work/notices.png"
stop_server
grep -q "connecting to 127.0.0.1:$port" out.txt || { cat out.txt; fail "no 'connecting to 127.0.0.1:$port'"; }
grep -q "in the world as player 7" out.txt || { cat out.txt; cat server.txt; fail "the player never entered the world"; }
! grep -q "$ticket" out.txt || fail "the ticket was logged"
grep -q '"kind": "hello", "length": 521, "version": "0.1.0.36-alpha"' record.jsonl || fail "no hello: $(cat record.jsonl)"
grep -q '"text": "sys|English"' record.jsonl || fail "no language command"
grep -q '"kind": "datagram", "type": 2' record.jsonl || fail "no datagram hello"
grep -q '"kind": "frame", "type": 7' record.jsonl || fail "no WorldLoaded frame"
! grep -q 'datagram-refused' record.jsonl || fail "the server refused a datagram: $(grep refused record.jsonl)"
# The server's restart and administrator notices stand in the notices panel at the top right (the right 45 %
# and the top half of the window): the views' opaque background shows there and nowhere on the left.
right="$(python3 "$here/png-colour-count.py" "$work/notices.png" 141a24 176 0 144 120)"
left="$(python3 "$here/png-colour-count.py" "$work/notices.png" 141a24 0 0 176 240)"
[ "$right" -gt 300 ] && [ "$left" -eq 0 ] || fail "no notice views at the top right ($right pixels there, $left on the left)"

# In the world the character predicts its movement: no input datagram before the server's first state, then
# sequence 1 with one input, four inputs each from sequence 4 on, about 50 a second; the other player's
# snapshots and the corrections are taken without a complaint.
rm -f record.jsonl
start_server --correction --others
play 300
stop_server
grep -q "in the world as player 7" out.txt || { cat out.txt; fail "the player never entered the world (prediction run)"; }
! grep -q "the local mirl has no collision world" out.txt || fail "the local mirl has no collision world"
! grep -q "unknown localId" out.txt || { grep "unknown localId" out.txt; fail "a reference inside the content did not resolve"; }
cp out.txt prediction-out.txt
grep -q '"kind": "correction"' record.jsonl || { cat record.jsonl | tail; fail "the server sent no correction"; }
python3 - "$work/record.jsonl" <<'PY' || fail "the input datagrams are wrong"
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
inputs = [r for r in rows if r["kind"] == "datagram" and r["type"] == 5]
assert len(inputs) >= 20, "only %d input datagrams" % len(inputs)
assert all(r["since_correction"] is not None for r in inputs), "an input datagram came before the first correction"
first = inputs[0]
assert (first["sequence"], first["inputs"], first["length"]) == (1, 1, 16), "first input datagram %r" % first
for r in inputs:
    k = min(r["sequence"], 4)
    assert (r["inputs"], r["length"]) == (k, 11 + 5 * k), "input datagram %r" % r
# The camera rig's pitch (11.55 degrees as authored) rides in every trailer: the prefab's rig reference resolved.
assert all(r["pitch"] == 11 for r in inputs), "camera pitch %r" % sorted({r["pitch"] for r in inputs})
span = inputs[-1]["since_correction"] - first["since_correction"]
rate = (inputs[-1]["sequence"] - first["sequence"]) / span if span > 0 else 0
print("player-game-server-check: %d input datagrams, %.1f steps a second" % (len(inputs), rate))
# 50 a second while frames come faster than 0.1 s; a slower machine caps the frame's time, and the steps with it
# (five a frame: under the sanitizers on a busy machine, frames of a second or more).
assert 1 <= rate <= 60, "%.1f inputs a second" % rate
PY

rm -f record.jsonl
start_server --wrong-pin
play 120
stop_server
grep -q "the game server link ended: certificate doesn't match pinned hash" out.txt ||
  { cat out.txt; fail "a wrong pin didn't end the link with the TLS text"; }

if ! x_display_start 640 480; then
  echo "player-game-server-check: no Xvfb here; the inventory isn't clicked"
  echo "player-game-server-check: in the world as player 7 with the notices at the top right; the character predicts and sends its inputs; a wrong pin ends the link"
  exit 0
fi
rm -f record.jsonl
start_server --items "$here/item-events.hex"
# The inventory's first-use lesson is taken as seen, so that it doesn't stand over the list.
mkdir -p "$work/appdata-items/Tarnholm"
printf '[Prefs]\nLessonCheck = 0.1.0.36-alpha\n' >"$work/appdata-items/Tarnholm/Prefs.ini"
# In a real window SDL opens a D-Bus connection, whose lifetime allocations are no leaks of ours (under the
# sanitizers; only this run takes the suppressions, as the other checks' do).
LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
  SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/appdata-items" TARNHOLM_DEV_TICKET="$work/ticket.json" \
  ./tarnholm --screen-width 640 --screen-height 480 >"$work/items-out.txt" 2>&1 &
player_pid=$!
wait_for_line items-out.txt "in the world as player 7" 400 "$player_pid" ||
  { cat items-out.txt; fail "the player never entered the world (inventory run)"; }
# The keys go to the window under the pointer (no window manager here).
xdotool mousemove 320 240
# The inventory opens at the next frame's update and its rows show the frame after: lines of light text at one
# steady pitch (a row is 54 units) in the list's place on the left. Tab is pressed again only if the screen
# stays without rows.
rows=0
for attempt in 1 2 3; do
  xdotool key Tab
  for _ in $(seq 1 80); do
    sleep 0.25
    x_capture "$work/inventory.png"
    read -r rows row_x row_y < <(python3 "$here/png-text-rows.py" "$work/inventory.png" 0.05 0.38 15 80)
    [ "$rows" -lt 4 ] || break 2
  done
done
[ "$rows" -ge 4 ] || { cp "$work/inventory.png" "${QF_KEEP_WORK:-$work}/" 2>/dev/null || true; fail "the inventory shows $rows rows (4 or more expected)"; }
xdotool mousemove "$row_x" "$row_y" sleep 0.2 click 1
wait_for_line server.txt "item-event 19 " 120 "$player_pid" ||
  { cat server.txt | tail; fail "a click on the first inventory row sent no use request"; }
kill -TERM "$player_pid"
status=0; wait "$player_pid" || status=$?
player_pid=""
stop_server
[ "$status" -eq 0 ] || { tail -20 items-out.txt; fail "the player exited $status after SIGTERM (inventory run)"; }
! grep -q "\[ERROR\]" items-out.txt || { grep "\[ERROR\]" items-out.txt | head -5; fail "the inventory run logged an error"; }
echo "player-game-server-check: the inventory shows $rows rows; a click on the first ($row_x, $row_y) sent $(grep -m1 'item-event 19 ' server.txt | sed 's/.*item-event/item-event/')"
echo "player-game-server-check: in the world as player 7 with the notices at the top right; the character predicts and sends its inputs; a wrong pin ends the link; the inventory's rows use their items"
