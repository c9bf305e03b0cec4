#!/usr/bin/env bash
# The player's reconnect and the server's refusals against the fake web API and the fake game server on a
# free loopback port. 1. Signed in with the stored token and in the world, the server drops the link and
# refuses the next two connections: the player logs "reconnect start", asks for game tickets spaced as the
# reconnect waits (the first one 0.5 to 2 s after "reconnect start", give or take a frame; an expired JWT
# refreshed once, the ticket asked again at once), and the server sees "sys|Resume:World" and the log
# "reconnect done after 3 tries".
# 2. The server kicks the player with "sys|Kicked:Deleted": the stored refresh token is removed and the next
# start sends no refresh request. 3. The server refuses the sign-in (an outdated client) and no update
# address is set: the player shows the outdated text, opens the site 3 s later and ends itself 10 s later.
# Usage: player-reconnect-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
# Under the sanitizers, the system libraries' lifetime allocations this run reaches are not leaks of ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cook="$1"; player="$2"; content="$3"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
[ -z "${QF_KEEP_WORK:-}" ] || echo "player-reconnect-check: work folder $work"
server=""; api_pid=""; player_pid=""
stop() { [ -z "$1" ] || { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }; }
cleanup() { stop "$player_pid"; stop "$server"; stop "$api_pid"; [ -n "${QF_KEEP_WORK:-}" ] || rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "player-reconnect-check: $*" >&2; exit 1; }
cp -r "$content" "$work/Content"
# A free stream port whose next port is free too (the fake server's datagrams), chosen once for the check.
game_port="$(python3 -c 'import socket
for _ in range(50):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            u.bind(("127.0.0.1", p + 1))
        print(p); break
    except OSError: pass')"
python3 "$here/wire-client-loader.py" "$work/Content/Assets/Scenes/Boot.scene" --port "$game_port"
cp "$player" "$work/tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak" >/dev/null
cd "$work"

start_server() { # options...
  rm -f "$work/ticket.json" "$work/record.jsonl"
  python3 "$here/fake-game-server.py" --port "$game_port" --ticket "$work/ticket.json" --record "$work/record.jsonl" \
    --timeout 600 "$@" >"$work/server.txt" 2>&1 &
  server=$!
  for _ in $(seq 1 200); do [ -s "$work/ticket.json" ] && break; sleep 0.05; done
  [ -s "$work/ticket.json" ] || { cat "$work/server.txt"; fail "the fake game server did not start"; }
}
start_api() { # options...
  rm -f "$work/api-port" "$work/api.jsonl"
  python3 "$here/fake-web-api.py" --port-file "$work/api-port" --log "$work/api.jsonl" --game-ticket "$work/ticket.json" \
    --timeout 600 "$@" >"$work/api.txt" 2>&1 &
  api_pid=$!
  for _ in $(seq 1 200); do [ -s "$work/api-port" ] && break; sleep 0.05; done
  [ -s "$work/api-port" ] || { cat "$work/api.txt"; fail "the fake web API did not start"; }
  api="http://127.0.0.1:$(cat "$work/api-port")"
}
start_player() { # output; runs until stopped or until it ends itself
  env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/appdata" TARNHOLM_API="$api" TARNHOLM_GAME_HOST=127.0.0.1 \
    TARNHOLM_NO_BROWSER=1 TARNHOLM_LANG=en ./tarnholm --frames 1000000 --screen-width 320 --screen-height 240 \
    >"$1" 2>&1 &
  player_pid=$!
}
wait_for() { # file text seconds
  local end=$((SECONDS + $3))
  while [ $SECONDS -lt $end ]; do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.2; done
  return 1
}
store_token() { mkdir -p "$work/appdata/Tarnholm"; printf '[Prefs]\nrefreshToken=%s\n' "$1" >"$work/appdata/Tarnholm/Prefs.ini"; }

# 1. The reconnect.
# Refusals counted, not timed: however slow the build, the first two tries are refused and the third served.
start_server --drop-after 1 --down-refusals 2
start_api --token stored-1 --ticket-401 1
store_token stored-1
start_player "$work/reconnect.txt"
wait_for reconnect.txt "reconnect done after" 400 || { tail -30 reconnect.txt; cat record.jsonl; fail "the reconnect did not end"; }
stop "$player_pid"; player_pid=""
grep -q "in the world as player 7" reconnect.txt || fail "the player never entered the world"
grep -q "reconnect start" reconnect.txt || fail "no 'reconnect start'"
# Neither the stored refresh token nor the one the refresh handed back is ever written to a log.
for secret in stored-1 "$(sed -n 's/^refreshToken *= *//p' appdata/Tarnholm/Prefs.ini)"; do
  [ -n "$secret" ] || fail "no refresh token is stored after the reconnect"
  ! grep -rqF --include='*.txt' --include='*.log' -- "$secret" reconnect.txt appdata || fail "a log holds the refresh token"
done
grep -q '"text": "sys|Resume:World"' record.jsonl || fail "the server got no 'sys|Resume:World': $(cat record.jsonl)"
[ "$(grep -c '"kind": "refused-while-down"' record.jsonl)" = 2 ] || fail "the server did not refuse two connections"
python3 - "$work/record.jsonl" "$work/api.jsonl" "$work/reconnect.txt" <<'PY' || fail "the ticket requests are not spaced as the reconnect waits"
import datetime, json, re, sys
server = [json.loads(line) for line in open(sys.argv[1])]
api = [json.loads(line) for line in open(sys.argv[2])]
dropped = next(e["time"] for e in server if e["kind"] == "server-dropped")
# The player's own clock of "reconnect start" (local time of day, to the millisecond), on the day of the
# drop or the one next to it, whichever is nearest.
clock = next(re.search(r"\[(\d\d):(\d\d):(\d\d)\.(\d{3})\]", line) for line in open(sys.argv[3], errors="replace")
             if "reconnect start" in line)
day = datetime.datetime.fromtimestamp(dropped).replace(hour=int(clock[1]), minute=int(clock[2]), second=int(clock[3]),
                                                       microsecond=int(clock[4]) * 1000)
started = min(((day + datetime.timedelta(days=shift)).timestamp() for shift in (-1, 0, 1)),
              key=lambda t: abs(t - dropped))
after = [e for e in api if e["time"] > dropped and e["path"] in ("/auth/game-ticket", "/auth/refresh-token")]
print("after 'reconnect start':", [(e["path"], e["status"], round(e["time"] - started, 2)) for e in after])
tickets = [e for e in after if e["path"] == "/auth/game-ticket"]
# The log's clock is kept to the millisecond, the fake API's is finer: a hundredth either way. A try is taken
# at the first frame after its wait, and under the sanitizers on a busy machine a frame can take seconds: the
# upper bounds allow a few such frames.
assert 0.49 <= tickets[0]["time"] - started <= 6.0, "first try"
assert tickets[0]["status"] == 401 and after[1]["path"] == "/auth/refresh-token", "no refresh after the 401"
assert tickets[1]["time"] - after[1]["time"] < 5.0, "no ticket at once after the refresh"
# Tries after the first: each at least its wait after the one before (1, 2, 3 ... s).
for number, (before, this) in enumerate(zip(tickets[1:], tickets[2:]), start=1):
    assert this["time"] - before["time"] >= number - 0.1, "try %d too early" % (number + 1)
PY
tries="$(sed -n 's/.*reconnect done after \([0-9]*\) tries.*/\1/p' reconnect.txt | head -1)"
[ "${tries:-0}" -eq 3 ] || fail "the reconnect took $tries tries, not 3 (two refused)"
stop "$server"; server=""

# 2. Kicked with the account deleted: the token is forgotten.
start_server --say-after "1:sys|Kicked:Deleted"
start_player "$work/kicked.txt"
gone=""
for _ in $(seq 1 2000); do
  grep -q '"kind": "said"' record.jsonl 2>/dev/null && ! grep -q refreshToken appdata/Tarnholm/Prefs.ini && { gone=1; break; }
  sleep 0.2
done
stop "$player_pid"; player_pid=""
[ -n "$gone" ] || { tail -30 kicked.txt; fail "the refresh token was not removed after 'sys|Kicked:Deleted'"; }
refreshes="$(grep -c '"/auth/refresh-token"' api.jsonl)"
providers="$(grep -c '"/auth/providers"' api.jsonl)"
start_player "$work/after-kick.txt"
# The sign-in asks for the providers and, with a stored token, for a refresh in the same frame: once the
# providers are asked, a refresh would follow within moments.
for _ in $(seq 1 3000); do
  [ "$(grep -c '"/auth/providers"' api.jsonl)" -gt "$providers" ] && break
  sleep 0.1
done
[ "$(grep -c '"/auth/providers"' api.jsonl)" -gt "$providers" ] || { tail -30 after-kick.txt; fail "the start after the kick never asked for the providers"; }
sleep 1
stop "$player_pid"; player_pid=""
[ "$(grep -c '"/auth/refresh-token"' api.jsonl)" = "$refreshes" ] || fail "the start after the kick sent a refresh request"
stop "$server"; server=""

# 3. Refused as outdated without an update address: the site after 3 s, the end after 10 s.
start_server --refuse Outdated
stop "$api_pid"
start_api --token stored-3
store_token stored-3
start_player "$work/outdated.txt"
wait_for outdated.txt "sign-in refused: Outdated" 300 || { tail -30 outdated.txt; fail "the refusal did not arrive"; }
status=0
wait "$player_pid" || status=$?
player_pid=""
[ "$status" -eq 0 ] || { tail -30 outdated.txt; fail "the player exited $status"; }
grep -q "browser: https://tarnholm.invalid/en" outdated.txt || fail "the site was not opened"
# Timed on the player's own log clock, from the refusal to the site and to the end of its frame loop: the
# teardown after it (long under the sanitizers) is not part of the wait. A timer fires at the first frame past
# it, so the bounds above allow for slow frames.
python3 - "$work/outdated.txt" <<'PY' || fail "the site or the end came at the wrong time"
import re, sys
def clock(text):
    for line in open(sys.argv[1], errors="replace"):
        stamp = re.match(r"\[(\d\d):(\d\d):(\d\d)\.(\d{3})\]", line) if text in line else None
        if stamp:
            h, m, s, ms = map(int, stamp.groups())
            return h * 3600 + m * 60 + s + ms / 1000
    sys.exit("player-reconnect-check: no '%s' in the log" % text)
refused = clock("sign-in refused: Outdated")
since = lambda text: (clock(text) - refused) % 86400
site, ended = since("browser: https://tarnholm.invalid/en"), since("player exited after")
print("player-reconnect-check: the site %.2f s and the end %.2f s after the refusal" % (site, ended))
assert 2.99 <= site <= 8, "the site %.2f s after the refusal, not about 3" % site
assert 9.99 <= ended <= 20, "the end %.2f s after the refusal, not about 10" % ended
PY
echo "player-reconnect-check: reconnect after $tries tries with 'sys|Resume:World', the kick forgets the token, an outdated client ends itself"
