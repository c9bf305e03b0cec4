#!/usr/bin/env bash
# Plays the cooked sample content against the fake game server in its editor mode: the player opens the
# character editor (the painter scene, with its editor, camera and preview model from the content), reports
# the scene loaded, and is sent the server's green-bodied look and the entered status; the content's references
# all resolve. In a real window under Xvfb (960 x 540) the capture shows the model in the look's body colour,
# and a click on Save sends the look once, which the server answers with "MirlSavedOnServer". Without Xvfb the
# run is headless and stops at the look.
# Usage: player-painter-check.sh QFCOOK TARNHOLM CONTENT_DIR (QF_KEEP_WORK=DIR keeps the run's files)
set -euo pipefail
# Under the sanitizers, the system libraries' lifetime allocations this run reaches are not leaks of ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cook="$1"; player="$2"; content="$3"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/x-display.sh"
work="$(mktemp -d)"
server=""; player_pid=""
cleanup() {
  [ -z "$player_pid" ] || kill "$player_pid" 2>/dev/null || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  x_display_stop
  [ -z "${QF_KEEP_WORK:-}" ] || cp "$work"/*.txt "$work"/*.jsonl "$work"/*.png "$QF_KEEP_WORK"/ 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "player-painter-check: $*" >&2; exit 1; }
cp -r "$content" "$work/Content"
cp "$player" "$work/tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak" >/dev/null
cd "$work"

python3 "$here/fake-game-server.py" --ticket "$work/ticket.json" --record "$work/record.jsonl" --timeout 900 --painter \
  >"$work/server.txt" 2>&1 &
server=$!
for _ in $(seq 1 200); do [ -s "$work/ticket.json" ] && break; sleep 0.05; done
[ -s "$work/ticket.json" ] || { cat "$work/server.txt"; fail "the fake server wrote no ticket"; }
window=0
if x_display_start 960 540; then
  window=1
  size=(--screen-width 960 --screen-height 540)
else
  echo "player-painter-check: no Xvfb here; running headless without the capture and the save"
  unset DISPLAY
  size=(--screen-width 320 --screen-height 240)
fi
SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/appdata" TARNHOLM_DEV_TICKET="$work/ticket.json" ./tarnholm "${size[@]}" \
  >"$work/out.txt" 2>&1 &
player_pid=$!
# The look arrives right after the scene's report; the model wears it once the editor has applied it.
wait_for_line record.jsonl '"kind": "painter-look"' 400 "$player_pid" || { cat out.txt; fail "the server never sent the look"; }
if [ "$window" -eq 1 ]; then
  # The model's body in the look's green (lit: green well above red and blue), 150 pixels at least below the
  # top sixth (where the editor's first colour fields show the same green); the action bar's buttons (#405060,
  # 90 units wide) along one row, Save the second of them.
  green=0 buttons=0
  for _ in $(seq 1 240); do
    sleep 0.25
    x_capture "$work/painter.png"
    green="$(python3 - "$here" "$work/painter.png" <<'PY'
import importlib.util, os, sys
spec = importlib.util.spec_from_file_location('png', os.path.join(sys.argv[1], 'png-colour-count.py'))
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
width, height, bpp, rows = png.read_rows(sys.argv[2])
count = 0
for row in rows[height * 15 // 100:]:
    for x in range(0, width * bpp, bpp):
        r, g, b = row[x], row[x + 1], row[x + 2]
        count += g >= 60 and g > 2 * r and g > 2 * b
print(count)
PY
)"
    read -r buttons _ < <(python3 "$here/png-row-bands.py" "$work/painter.png" 405060 60 160 across) || true
    [ "$green" -lt 150 ] || [ "$buttons" -lt 5 ] || break
  done
  [ "$green" -ge 150 ] || fail "the model shows $green pixels of the look's green body (150 or more expected)"
  [ "$buttons" -ge 5 ] || fail "the action bar's buttons weren't found ($buttons)"
  read -r _ _ _ save_x save_y _ < <(python3 "$here/png-row-bands.py" "$work/painter.png" 405060 60 160 across)
  xdotool mousemove "$save_x" "$save_y" sleep 0.2 click 1
  wait_for_line record.jsonl '"kind": "painter-saved"' 120 "$player_pid" || fail "Save at ($save_x, $save_y) sent no look"
  # A moment for a second request, which must not come.
  sleep 0.5
fi
kill -TERM "$player_pid"
status=0; wait "$player_pid" || status=$?
player_pid=""
kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; server=""
[ "$status" -eq 0 ] || { tail -20 out.txt; fail "the player exited $status after SIGTERM"; }
grep -q '"kind": "frame", "type": 6' record.jsonl || { cat out.txt; fail "no PainterLoaded frame"; }
! grep -q "unknown localId" out.txt || { grep "unknown localId" out.txt; fail "a reference inside the content did not resolve"; }
! grep -q "ERROR" out.txt || { grep "ERROR" out.txt; fail "the player logged an error"; }
if [ "$window" -eq 1 ]; then
  python3 - "$work/record.jsonl" <<'PY' || fail "the save request is wrong"
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
saves = [r["text"] for r in rows if r["kind"] == "command" and r["text"].startswith("sys|SavePlayerCustomsOnServer:")]
assert len(saves) == 1, "%d save requests" % len(saves)
assert sum(r["kind"] == "painter-saved" for r in rows) == 1, "the server answered %d saves" % len(saves)
look = json.loads(saves[0].split(":", 1)[1])
body = look["BodyColor0"]
assert abs(body["_g"] - 0.9) < 0.02 and abs(body["_r"] - 0.1) < 0.02, "the saved body colour is %r" % body
PY
  echo "player-painter-check: $green green body pixels; Save sent the look once, answered with MirlSavedOnServer"
fi
echo "player-painter-check: ok"
