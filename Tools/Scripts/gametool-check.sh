#!/usr/bin/env bash
# Runs qfgametool end to end: digests, MACs, a signature made here with openssl, DEFLATE from python's
# zlib, the endpoints, locks between two processes, directories and child processes.
# Usage: gametool-check.sh QFGAMETOOL
set -euo pipefail
tool="$1"
fail() { echo "gametool-check: $*" >&2; exit 1; }
work="$(mktemp -d)"
holder=""
cleanup() { [ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

expect() { # expected output, then arguments; exit status must be the one in $want (default 0)
  local expected="$1"; shift
  local out status=0
  out="$("$tool" "$@" 2>/dev/null)" || status=$?
  [ "$status" -eq "${want:-0}" ] || fail "qfgametool $* exited $status, wanted ${want:-0}"
  [ "$out" = "$expected" ] || fail "qfgametool $* printed '$out', wanted '$expected'"
}

printf 'abc' >"$work/abc"
expect ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad sha256 "$work/abc"
[ "$(printf 'abc' | "$tool" sha256)" = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad ] ||
  fail "sha256 of standard input"
printf 'what do ya want for nothing?' >"$work/jefe"
expect 5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843 hmac 4a656665 "$work/jefe"
want=2 expect "" hmac nothex "$work/jefe"
want=1 expect "" sha256 "$work/missing"

# A key made for this run only; its private half is deleted with the folder.
openssl genrsa -out "$work/key.pem" 2048 2>/dev/null
openssl dgst -sha256 -sign "$work/key.pem" -out "$work/sig" "$work/abc"
modulus="$(openssl rsa -in "$work/key.pem" -noout -modulus | cut -d= -f2)"
expect ok verify-rsa --modulus-hex "$modulus" "$work/abc" "$work/sig"
modulus64="$(python3 -c 'import base64, sys; print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())' "$modulus")"
expect ok verify-rsa --modulus-base64 "$modulus64" "$work/abc" "$work/sig"
want=1 expect bad verify-rsa --modulus-hex "$modulus" "$work/jefe" "$work/sig"
want=2 expect "" verify-rsa --modulus-hex zz "$work/abc" "$work/sig"

python3 - "$work" <<'PY'
import sys, zlib
work = sys.argv[1]
data = b"".join(b"line %d of the bundle\n" % i for i in range(3000))
c = zlib.compressobj(9, zlib.DEFLATED, -15)
open(work + "/packed", "wb").write(c.compress(data) + c.flush())
open(work + "/plain", "wb").write(data)
PY
size=$(stat -c %s "$work/plain")
expect "bytes=$size" inflate "$work/packed" "$work/out"
cmp -s "$work/plain" "$work/out" || fail "inflate output differs"
want=1 expect "" inflate --limit $((size - 1)) "$work/packed" "$work/out2"
[ ! -e "$work/out2" ] || fail "a refused inflate wrote its output"
want=1 expect "" inflate "$work/abc" "$work/out3"

out="$(env -u TARNHOLM_API -u TARNHOLM_UPDATE TARNHOLM_GAME_HOST=test.example "$tool" endpoints)"
grep -qx "game-host=test.example" <<<"$out" || fail "endpoints ignored TARNHOLM_GAME_HOST: $out"
grep -qx "update=" <<<"$out" || fail "a test game host left updating on: $out"
grep -qx "version=0.1.0.36-alpha" <<<"$out" || fail "endpoints version: $out"
grep -q "^api=https://" <<<"$out" || fail "endpoints api: $out"

# Locks between two processes: a holder in the background, refusals and sharing from here.
"$tool" lock "$work/lockfile" --exclusive --hold 30 >"$work/holder.out" &
holder=$!
for _ in $(seq 1 200); do grep -q locked "$work/holder.out" 2>/dev/null && break; sleep 0.05; done
grep -q locked "$work/holder.out" || fail "the holder never locked"
want=1 expect "error=11 sharing-violation=1" lock "$work/lockfile" --shared
want=1 expect "error=11 sharing-violation=1" lock "$work/lockfile" --exclusive
kill "$holder"; wait "$holder" 2>/dev/null || true; holder=""
expect locked lock "$work/lockfile" --exclusive

expect "error=0" mkdirs "$work/a/b/c"
want=1 expect "error=20" mkdirs "$work/abc"

expect "ended=1 crashed=0 code=3" spawn -- /bin/sh -c 'exit 3'
expect "ended=1 crashed=1 code=134" spawn -- /bin/sh -c 'kill -ABRT $$'
expect "ended=1 crashed=0 code=0" spawn -- /bin/true "; rm -rf /"
out="$("$tool" spawn --inactive -- "$tool" startup-state)"
[ "$out" = $'inactive=1\nended=1 crashed=0 code=0' ] || fail "spawn --inactive: $out"
out="$(env -u TARNHOLM_START_INACTIVE "$tool" spawn -- "$tool" startup-state)"
[ "$out" = $'inactive=0\nended=1 crashed=0 code=0' ] || fail "spawn: $out"
want=1 expect "" spawn -- "$work/no-such-program"
want=2 expect "" spawn /bin/true
want=2 expect "" frobnicate
echo "gametool-check: ok"
