#!/usr/bin/env bash
# The player's sign-in against the fake web API and the fake game server on 127.0.0.1:25567 (the client's
# default ports; the server sends no scene, so the player stays in its light boot scene). With a stored refresh token the load screen signs in silently: refresh with the stored
# cookie, game ticket with the bare JWT, the new token stored privately, the hello carrying the ticket. With
# TARNHOLM_SIGNIN_WITH and the fake browser it signs in through the loopback listener: the browser gets the
# success page, the API's PKCE check passes and the game server again gets the hello. No token, JWT or ticket
# appears in the player's output.
# Usage: player-signin-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
# Under the sanitizers, the system libraries' lifetime allocations this run reaches are not leaks of ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cook="$1"; player="$2"; content="$3"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
[ -z "${QF_KEEP_WORK:-}" ] || echo "player-signin-check: work folder $work"
pids=()
# A player started in the background is the child of the shell that runs it: both are ended.
cleanup() {
  for pid in "${pids[@]}"; do
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
  [ -n "${QF_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "player-signin-check: $*" >&2; exit 1; }
cp -r "$content" "$work/Content"
cp "$player" "$work/tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak" >/dev/null
cd "$work"

python3 "$here/fake-game-server.py" --port 25567 --no-scene --ticket "$work/ticket.json" --record "$work/record.jsonl" \
  --timeout 900 >"$work/server.txt" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/ticket.json" ] && break; sleep 0.05; done
[ -s "$work/ticket.json" ] || { cat "$work/server.txt"; fail "the fake game server did not start (is 25567 taken?)"; }
stored="stored-$RANDOM$RANDOM"
python3 "$here/fake-web-api.py" --port-file "$work/api-port" --log "$work/api.jsonl" --token "$stored" \
  --game-ticket "$work/ticket.json" --timeout 900 >"$work/api.txt" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/api-port" ] && break; sleep 0.05; done
[ -s "$work/api-port" ] || { cat "$work/api.txt"; fail "the fake web API did not start"; }
api="http://127.0.0.1:$(cat "$work/api-port")"

run_player() { # output frames [VARIABLE=value...] [player options...]
  local out="$1" frames="$2" variables=()
  shift 2
  while [ $# -gt 0 ] && [[ "$1" == *=* ]]; do variables+=("$1"); shift; done
  env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/appdata" TARNHOLM_API="$api" TARNHOLM_GAME_HOST=127.0.0.1 \
    TARNHOLM_NO_BROWSER=1 TARNHOLM_LANG=en "${variables[@]}" \
    ./tarnholm --frames "$frames" --screen-width 640 --screen-height 360 "$@" >"$out" 2>&1
}
json_lines() { # path: the API log's requests of that path, one JSON object a line
  python3 -c 'import json,sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry["path"] == sys.argv[2]: print(json.dumps(entry))' "$work/api.jsonl" "$1"
}
field() { python3 -c 'import json,sys; print(eval("json.loads(sys.argv[1])" + sys.argv[2]))' "$1" "$2"; }

# 0. Without a token: the sign-in window with a button per provider in the provider's colour, on the left.
status=0
run_player "$work/window.txt" 40 --capture "$work/window.png" || status=$?
[ "$status" -eq 0 ] || { cat window.txt; fail "the player exited $status"; }
if ! grep -qF "RenderSystem initialized headless" window.txt; then
  blue="$(python3 "$here/png-colour-count.py" window.png 4285f4 0 0 320 360)"
  violet="$(python3 "$here/png-colour-count.py" window.png 5865f2 0 0 320 360)"
  [ "$blue" -gt 500 ] && [ "$violet" -gt 500 ] ||
    fail "the two provider buttons are not drawn ($blue and $violet pixels of their colours)"
fi
! grep -q "refresh-token" api.jsonl || fail "a refresh was sent without a stored token"

# 1. Silent sign-in with the stored token.
mkdir -p "$work/appdata/Tarnholm"
printf '[Prefs]\nrefreshToken=%s\n' "$stored" >"$work/appdata/Tarnholm/Prefs.ini"
status=0
run_player "$work/silent.txt" 100 || status=$?
[ "$status" -eq 0 ] || { cat silent.txt; fail "the player exited $status"; }
refresh="$(json_lines /auth/refresh-token | head -1)"
[ -n "$refresh" ] || { cat silent.txt; fail "no refresh request: $(cat api.jsonl)"; }
[ "$(field "$refresh" '["headers"]["cookie"]')" = "refreshToken=$stored" ] || fail "refresh sent another cookie: $refresh"
case "$(field "$refresh" '["headers"].get("user-agent","")')" in Quillfern*) ;; *) fail "the user agent is not Quillfern: $refresh" ;; esac
[ "$(field "$refresh" '["status"]')" = 200 ] || fail "the refresh was refused: $refresh"
ticket_request="$(json_lines /auth/game-ticket | head -1)"
[ -n "$ticket_request" ] || { cat silent.txt; fail "no game-ticket request"; }
case "$(field "$ticket_request" '["headers"].get("authorization","")')" in
  jwt-*) ;; *) fail "the game ticket was not asked with the bare JWT: $ticket_request" ;; esac
[ "$(field "$ticket_request" '["status"]')" = 200 ] || fail "the game ticket was refused: $ticket_request"
grep -q '"kind": "hello", "length": 521, "version": "0.1.0.36-alpha", "ticketMatches": true' record.jsonl ||
  { cat silent.txt; fail "the game server got no hello with the ticket: $(cat record.jsonl)"; }
grep -q "CheckGUID: guid-7" silent.txt || fail "no CheckGUID line"
new_token="$(sed -n 's/^refreshToken *= *//p' "$work/appdata/Tarnholm/Prefs.ini")"
case "$new_token" in rt-*) ;; *) fail "the new refresh token was not stored: '$new_token'" ;; esac
[ "$(stat -c %a "$work/appdata/Tarnholm/Prefs.ini")" = 600 ] || fail "Prefs.ini is not 0600"
[ "$(stat -c %a "$work/appdata/Tarnholm")" = 700 ] || fail "the Prefs folder is not 0700"
game_ticket="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ticket"])' ticket.json)"
for secret in "$stored" "$new_token" "$game_ticket"; do
  ! grep -qF "$secret" silent.txt || fail "the player logged a secret"
done

# 2. Browser sign-in through the hook and the fake browser, without a stored token.
rm -rf "$work/appdata"
: >"$work/browser.txt"
# The player runs until the game server has the hello of this sign-in (at most 400 s), then is closed: a fixed
# number of frames ran out before the fake browser's round trip when the machine was busy.
run_player "$work/browser.txt" 1000000 TARNHOLM_SIGNIN_WITH=google &
player_pid=$!
pids+=($player_pid)
python3 "$here/fake-browser.py" --watch "$work/browser.txt" --page "$work/page.html" --timeout 400 \
  >"$work/fake-browser.txt" 2>&1 || { cat browser.txt fake-browser.txt; fail "the fake browser failed"; }
end=$((SECONDS + 400))
while kill -0 "$player_pid" 2>/dev/null && [ $SECONDS -lt $end ] &&
  [ "$(grep -c '"ticketMatches": true' record.jsonl 2>/dev/null)" -lt 2 ]; do
  sleep 0.2
done
pkill -TERM -P "$player_pid" 2>/dev/null || true
status=0
wait "$player_pid" || status=$?
[ "$status" -eq 0 ] || { cat browser.txt; fail "the player exited $status"; }
grep -q "signing in with google (TARNHOLM_SIGNIN_WITH)" browser.txt || fail "the hook did not start the sign-in"
grep -q "You are signed in" page.html || { cat page.html; fail "the browser did not get the success page"; }
token_request="$(json_lines /auth/token | tail -1)"
[ "$(field "$token_request" '["pkce"]')" = True ] || fail "the PKCE check failed: $token_request"
[ "$(field "$token_request" '["headers"]["content-type"]')" = application/json ] || fail "the token body is not JSON"
[ "$(grep -c '"ticketMatches": true' record.jsonl)" -ge 2 ] || { cat browser.txt; fail "no hello after the browser sign-in"; }
new_token="$(sed -n 's/^refreshToken *= *//p' "$work/appdata/Tarnholm/Prefs.ini")"
case "$new_token" in rt-*) ;; *) fail "the browser sign-in stored no token" ;; esac
! grep -qF "$new_token" browser.txt || fail "the player logged the refresh token"
echo "player-signin-check: silent sign-in and browser sign-in reach the game server with the ticket"
