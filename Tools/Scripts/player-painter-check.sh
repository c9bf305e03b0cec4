#!/usr/bin/env bash
# Plays the cooked sample content against the fake game server in its editor mode: the player opens the
# character editor (the painter scene, with its editor, camera and preview model from the content), reports
# the scene loaded, and is sent the server's red-bodied look; the content's references all resolve.
# Usage: player-painter-check.sh QFCOOK TARNHOLM CONTENT_DIR (QF_KEEP_WORK=DIR keeps the run's files)
set -euo pipefail
# Under the sanitizers, the system libraries' lifetime allocations this run reaches are not leaks of ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cook="$1"; player="$2"; content="$3"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
server=""
cleanup() { [ -z "$server" ] || kill "$server" 2>/dev/null || true; [ -z "${QF_KEEP_WORK:-}" ] || cp "$work"/*.txt "$work"/*.png "$QF_KEEP_WORK"/ 2>/dev/null || true; rm -rf "$work"; }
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
status=0
env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/appdata" TARNHOLM_DEV_TICKET="$work/ticket.json" \
  ./tarnholm --frames 300 --screen-width 320 --screen-height 240 >"$work/out.txt" 2>&1 ||
  status=$?
kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; server=""
[ "$status" -eq 0 ] || { cat out.txt; fail "the player exited $status"; }
grep -q '"kind": "frame", "type": 6' record.jsonl || { cat out.txt; fail "no PainterLoaded frame"; }
! grep -q "unknown localId" out.txt || { grep "unknown localId" out.txt; fail "a reference inside the content did not resolve"; }
grep -q '"kind": "painter-look"' record.jsonl || fail "the server never sent the look"
! grep -q "ERROR" out.txt || { grep "ERROR" out.txt; fail "the player logged an error"; }
echo "player-painter-check: ok"
