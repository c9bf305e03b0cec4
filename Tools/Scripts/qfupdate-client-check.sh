#!/usr/bin/env bash
# The client updater end to end: qfupdate itself is the release's executable, a stand-in server on
# loopback serves the releases. An installed release 1 updates to 2 and hands off to it; release 3 dies
# by SEGV before its sign-in screen and is rolled back, then refused on the next start.
set -euo pipefail
tool="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/qfupdate-client-XXXXXX)"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
make_release() { python3 "$root/Tools/Scripts/make-update-release.py" "$@" >/dev/null; }
fail() { echo "qfupdate-client-check: $*" >&2; [ -f "$work/out" ] && cat "$work/out" >&2; exit 1; }

openssl genrsa -out "$work/key.pem" 2048 2>/dev/null
key="$(python3 "$root/Tools/Scripts/make-update-release.py" --print-key "$work/key.pem")"
for n in 1 2; do
  mkdir -p "$work/src$n/Data"
  cp "$tool" "$work/src$n/tarnholm"
  printf 'release %s' "$n" > "$work/src$n/Data/x.txt"
  make_release --key "$work/key.pem" --serial "$n" --version "$n.0" --exe tarnholm "$work/src$n" "$work/rel"
done
mkdir -p "$work/src3/Data"
printf '#!/bin/sh\nkill -SEGV $$\n' > "$work/src3/tarnholm"
printf 'release 3' > "$work/src3/Data/x.txt"
mkdir -p "$work/install"
"$tool" install "$work/install" "$work/rel" 1 --key "$key" >/dev/null
printf '2\n' > "$work/rel/latest"

python3 "$root/Tools/Scripts/fake-update-server.py" "$work/rel" --port 0 > "$work/port" 2> "$work/requests" &
server=$!
for _ in $(seq 100); do grep -q listening "$work/port" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/^listening on //p' "$work/port")"
[ -n "$port" ] || fail "the server did not start"
export TARNHOLM_UPDATE="http://127.0.0.1:$port/update/linux-x64/" TARNHOLM_UPDATE_KEY="$key"

# Old build: updates, starts the new one, waits for its started marker, closes. The pipe ends when both
# have ended, as the new build inherits the output.
"$work/install/tarnholm" client --frames 800 -resume 'World,1,2.00,3.00,4.00' | cat > "$work/out"
for line in "Updater: Update 2.0 (serial 2): 1 changed files, 0 removed, " "Updater: Installed 2.0" \
            "Updater: Launched 2.0, waiting for its sign-in screen" "status UpdateStarting 2.0" \
            "Updater: Up to date (2.0 serial 2, latest 2)" "Updater: Started 0.1.0.36-alpha" \
            "resume World,1,2.00,3.00,4.00"; do
  grep -qF -- "$line" "$work/out" || fail "missing: $line"
done
# The new build got the old one's arguments without the position line.
[ "$(grep -c '^resume ' "$work/out")" -eq 1 ] || fail "the position line was handed on"
[ "$(cat "$work/install/Data/x.txt")" = "release 2" ] || fail "release 2 is not installed"
[ -x "$work/install/tarnholm" ] || fail "the installed executable is not runnable"
[ -f "$work/install/.update/started-2" ] || fail "the new build did not mark itself started"
grep -q "GET /update/linux-x64/chunks/" "$work/requests" || fail "no chunk was requested"
if grep -q "linux-x64//" "$work/requests"; then fail "a request kept the trailing slash"; fi

# Release 3 crashes before its sign-in screen: rolled back, and refused on the next start.
make_release --key "$work/key.pem" --serial 3 --version 3.0 --exe tarnholm "$work/src3" "$work/rel"
"$work/install/tarnholm" client --frames 400 > "$work/out"
for line in "Updater: Installed 3.0" "Updater: The new window ended with 0x0000008B before it started, a crash" \
            "Updater: Rolled back 3.0, staying on 0.1.0.36-alpha" "status UpdateRolledBack 3.0 0.1.0.36-alpha"; do
  grep -qF -- "$line" "$work/out" || fail "missing: $line"
done
[ "$(cat "$work/install/Data/x.txt")" = "release 2" ] || fail "release 2 was not restored"
cmp -s "$work/install/tarnholm" "$tool" || fail "the executable was not restored"
"$work/install/tarnholm" client --frames 200 > "$work/out"
grep -qF "Updater: Release 3 didn't start here before, staying on 0.1.0.36-alpha" "$work/out" || fail "release 3 was not refused"
echo "qfupdate-client-check: ok"
