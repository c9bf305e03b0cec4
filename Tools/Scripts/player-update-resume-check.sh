#!/usr/bin/env bash
# The outdated client's road with two builds. Release 1 (the player) is installed and signs in with the
# stored token; in the world the fake game server drops the link and comes back newer: it refuses the
# reconnect's sign-in. Meanwhile release 2 is out on the fake update server: the player's update run installs
# it and starts it with "-resume" and the position line; the new build logs "back after an update: World,...",
# signs in, enters the world as resuming and the server gets "sys|Resume:World:Update"; after "Resumed" it
# logs "back in the world after the update".
# Usage: player-update-resume-check.sh QFCOOK TARNHOLM CONTENT_DIR QFUPDATE
set -euo pipefail
# Under the sanitizers, the system libraries' lifetime allocations this run reaches are not leaks of ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cook="$1"; player="$2"; content="$3"; tool="$4"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
[ -z "${QF_KEEP_WORK:-}" ] || echo "player-update-resume-check: work folder $work"
pids=()
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
cleanup() {
  [ ! -s "$work/install/new.pid" ] || kill "$(cat "$work/install/new.pid")" 2>/dev/null || true
  for pid in "${pids[@]}"; do stop "$pid"; done
  [ -n "${QF_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "player-update-resume-check: $*" >&2
  [ ! -f "$work/out.txt" ] || tail -40 "$work/out.txt" >&2
  # The web API's side of the sign-ins: each request's time of day, method, path and answer.
  [ ! -f "$work/api.jsonl" ] || python3 -c 'import datetime, json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    print("web API:", datetime.datetime.fromtimestamp(e["time"]).strftime("%H:%M:%S.%f")[:-3], e["method"], e["path"], e.get("status"))' \
    "$work/api.jsonl" >&2 || true
  exit 1
}
wait_for() { # file text seconds
  local end=$((SECONDS + $3))
  while [ $SECONDS -lt $end ]; do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.2; done
  return 1
}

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
mkdir -p "$work/src1/Data" "$work/src2/Data"
"$cook" "$work/Content" "$work/src1/Data/Content.qfpak" >/dev/null
# Each build starts the player through a small launcher that notes its process id, so the check can end the
# build the updater started (the updater marks only the release's program runnable, so the launcher marks
# the player); both releases hold the same player (same chunks), release 2 one file more.
for n in 1 2; do
  cp "$player" "$work/src$n/tarnholm-bin"
  [ "$n" = 1 ] || cp "$work/src1/Data/Content.qfpak" "$work/src$n/Data/Content.qfpak"
  printf '#!/bin/sh\nhere="$(dirname "$0")"\necho $$ > "$here/new.pid"\nprintf "%%s\\n" "$@" > "$here/args.txt"\nchmod +x "$here/tarnholm-bin"\nexec "$here/tarnholm-bin" "$@"\n' \
    >"$work/src$n/tarnholm"
  chmod +x "$work/src$n/tarnholm"
done
printf 'release 2' >"$work/src2/Data/release.txt"
openssl genrsa -out "$work/key.pem" 2048 2>/dev/null
key="$(python3 "$here/make-update-release.py" --print-key "$work/key.pem")"
for n in 1 2; do
  python3 "$here/make-update-release.py" --key "$work/key.pem" --serial "$n" --version "$n.0" --exe tarnholm \
    "$work/src$n" "$work/rel" >/dev/null
done
mkdir -p "$work/install"
"$tool" install "$work/install" "$work/rel" 1 --key "$key" >/dev/null
printf '1\n' >"$work/rel/latest"

python3 "$here/fake-update-server.py" "$work/rel" --port 0 >"$work/update-port" 2>"$work/update-requests" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/update-port" 2>/dev/null && break; sleep 0.1; done
update_port="$(sed -n 's/^listening on //p' "$work/update-port")"
[ -n "$update_port" ] || fail "the update server did not start"
python3 "$here/fake-game-server.py" --port "$game_port" --drop-after 3 --refuse-after-drop Outdated \
  --ticket "$work/ticket.json" --record "$work/record.jsonl" --timeout 600 >"$work/server.txt" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/ticket.json" ] && break; sleep 0.05; done
[ -s "$work/ticket.json" ] || fail "the fake game server did not start"
python3 "$here/fake-web-api.py" --port-file "$work/api-port" --log "$work/api.jsonl" --token stored-1 \
  --game-ticket "$work/ticket.json" --timeout 600 >"$work/api.txt" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/api-port" ] && break; sleep 0.05; done
[ -s "$work/api-port" ] || fail "the fake web API did not start"
mkdir -p "$work/appdata/Tarnholm"
printf '[Prefs]\nrefreshToken=stored-1\n' >"$work/appdata/Tarnholm/Prefs.ini"

cd "$work/install"
play() { # output, player options...
  local out="$1"
  shift
  env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/appdata" TARNHOLM_API="http://127.0.0.1:$(cat "$work/api-port")" \
    TARNHOLM_GAME_HOST=127.0.0.1 TARNHOLM_NO_BROWSER=1 TARNHOLM_LANG=en \
    TARNHOLM_UPDATE="http://127.0.0.1:$update_port/update/linux-x64/" TARNHOLM_UPDATE_KEY="$key" \
    ./tarnholm --frames 1000000 --screen-width 320 --screen-height 240 "$@" >"$out" 2>&1 &
}
# Release 1 in the world, refused when it reconnects, updates itself and starts release 2.
play "$work/out.txt"
old=$!
pids+=($old)
wait_for "$work/out.txt" "in the world as player 7" 400 || fail "release 1 never entered the world"
printf '2\n' >"$work/rel/latest"
wait_for "$work/out.txt" "sign-in refused: Outdated" 300 || fail "the server's refusal did not arrive"
wait_for "$work/out.txt" "Launched 2.0" 300 || fail "release 2 was not launched"
status=0
wait "$old" || status=$?
[ "$status" -eq 0 ] || fail "release 1 exited $status"
[ "$(cat "$work/install/Data/release.txt" 2>/dev/null)" = "release 2" ] || fail "release 2 is not installed"
# The new build got the old one's arguments, and "-resume" only with a position line (the local character's,
# when one was in the world).
grep -qx -- "--frames" "$work/install/args.txt" || fail "the new build lost the arguments: $(cat "$work/install/args.txt")"
if grep -qx -- "-resume" "$work/install/args.txt"; then
  line="$(grep -A1 -x -- "-resume" "$work/install/args.txt" | tail -1)"
  case "$line" in World,*) ;; *) fail "the position line is not one: '$line'" ;; esac
fi
# The player gives up on a connection the game server has not confirmed 10 s and 30 frames after the sign-in,
# says so and returns to the sign-in; a sign-in request the web API did not answer within its 10 s does the
# same. Either stays at the sign-in until a player presses a button again. Should the sanitizers on a machine
# this busy, or a machine that stalls all its processes for seconds, still bring that about, the run is
# started once more, with the same arguments.
gave_up() {
  grep -qF -e "the game server did not confirm the connection within" -e "HttpRequest: 0 (no answer in time)" \
    "$1" 2>/dev/null
}
# The web API may well have answered a sign-in whose answer came too late: it then replaced the refresh token,
# which the player never got, and would refuse the stored one. Once the player that gave up has ended (it could
# still store preferences on its way out), the next start gets the token the web API issued last.
take_issued_token() { # process id of the player that gave up
  local end=$((SECONDS + 120))
  while kill -0 "$1" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.2; done
  python3 - "$work/api.jsonl" "$work/appdata/Tarnholm/Prefs.ini" <<'PY'
import json, re, sys
issued = [e["issued"] for e in map(json.loads, open(sys.argv[1])) if "issued" in e]
if issued:
    text = open(sys.argv[2]).read()
    open(sys.argv[2], "w").write(re.sub(r"(?m)^refreshToken\s*=.*$", lambda _: "refreshToken = " + issued[-1], text))
PY
}
# Handed a position line, release 2 resumes in the world; without one it signs in and enters it again (its
# log in out.txt follows release 1's).
release2_log="$work/out.txt"
entries=2
back_in_world() {
  if grep -qx -- "-resume" "$work/install/args.txt"; then
    grep -qF "back in the world after the update" "$release2_log" 2>/dev/null
  else
    [ "$(cat "$release2_log" 2>/dev/null | grep -c "in the world as player 7")" -ge "$entries" ]
  fi
}
end=$((SECONDS + 400))
until back_in_world || [ $SECONDS -ge $end ]; do
  if [ "$release2_log" = "$work/out.txt" ] && gave_up "$release2_log"; then
    echo "player-update-resume-check: release 2 gave up at the sign-in (no confirmation, or no answer to its sign-in); starting it once more"
    gave_up_pid="$(cat "$work/install/new.pid")"
    kill "$gave_up_pid" 2>/dev/null || true
    take_issued_token "$gave_up_pid"
    mapfile -t handed <"$work/install/args.txt"
    release2_log="$work/out-again.txt"
    entries=1
    play "$release2_log" "${handed[@]}"
    pids+=($!)
    end=$((SECONDS + 400))
  elif gave_up "$release2_log"; then
    break
  fi
  sleep 0.2
done
back_in_world || { [ "$release2_log" = "$work/out.txt" ] || tail -30 "$release2_log"; fail "release 2 did not sign in and enter the world"; }
kill "$(cat "$work/install/new.pid")" 2>/dev/null || true
rm -f "$work/install/new.pid"

# Release 2 started with a position line, as the updater hands it over: signed in, it asks the server to
# resume after an update and restores the position.
resumed() { # log: the resume's end, or the player's giving up on the connection
  local end=$((SECONDS + 400))
  while [ $SECONDS -lt $end ]; do
    grep -qF "back in the world after the update" "$1" 2>/dev/null && return 0
    gave_up "$1" && return 2
    sleep 0.2
  done
  return 1
}
resume_log="$work/resume.txt"
play "$resume_log" -resume "World,1,90.00,-10.00,4.50"
pids+=($!)
status=0
resumed "$resume_log" || status=$?
if [ "$status" -eq 2 ]; then
  echo "player-update-resume-check: the resume gave up at the sign-in (no confirmation, or no answer to its sign-in); starting it once more"
  stop "${pids[-1]}"
  take_issued_token "${pids[-1]}"
  resume_log="$work/resume-again.txt"
  play "$resume_log" -resume "World,1,90.00,-10.00,4.50"
  pids+=($!)
  status=0
  resumed "$resume_log" || status=$?
fi
[ "$status" -eq 0 ] || { tail -30 "$resume_log"; fail "release 2 did not resume"; }
grep -qF "back after an update: World,1,90.00,-10.00,4.50" "$resume_log" || fail "the position line was not taken"
grep -q '"text": "sys|Resume:World:Update"' "$work/record.jsonl" || fail "the server got no 'sys|Resume:World:Update'"
echo "player-update-resume-check: release 1 refused as outdated, release 2 installed, started with -resume and back in the world"
