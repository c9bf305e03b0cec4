#!/usr/bin/env bash
# Runs qfgametool's prefs and frames commands end to end: the game's Prefs.ini in a private folder, and
# server frames (bundles made with python's zlib) decoded as the client decodes them.
# Usage: gametool-net-check.sh QFGAMETOOL
set -euo pipefail
tool="$1"
fail() { echo "gametool-net-check: $*" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/appdata"

expect() { # expected output, then arguments; exit status must be the one in $want (default 0)
  local expected="$1"; shift
  local out status=0
  out="$("$tool" "$@" 2>"$work/stderr")" || status=$?
  [ "$status" -eq "${want:-0}" ] || fail "qfgametool $* exited $status, wanted ${want:-0}"
  [ "$out" = "$expected" ] || fail "qfgametool $* printed '$out', wanted '$expected'"
}

expect "120" prefs get fpsValue 120
[ -d "$work/appdata/Tarnholm" ] || fail "the first read didn't make the folder"
[ ! -e "$work/appdata/Tarnholm/Prefs.ini" ] || fail "a read wrote the file"
expect "removed=0" prefs remove refreshToken
expect "saved=1" prefs set refreshToken 'tok en=1'
expect "tok en=1" prefs get refreshToken
[ "$(stat -c %a "$work/appdata/Tarnholm")" = 700 ] || fail "the folder isn't private"
[ "$(stat -c %a "$work/appdata/Tarnholm/Prefs.ini")" = 600 ] || fail "the file isn't private"
grep -qx '\[Prefs\]' "$work/appdata/Tarnholm/Prefs.ini" || fail "no Prefs section"
expect "removed=1" prefs remove refreshToken
expect "" prefs get refreshToken
want=2 expect "" prefs frobnicate

python3 - "$work" <<'PY'
import struct, sys, zlib
work = sys.argv[1]
def frame(payload): return struct.pack("<I", len(payload)) + payload
def record(payload): return struct.pack("<I", len(payload)) + payload
def bundle(*frames):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = b"".join(record(f) for f in frames)
    return b"\x10" + c.compress(data) + c.flush()
worn = bytearray(148); worn[0] = 12; worn[4] = 3; worn[16] = 1; worn[144] = 1
chat = bytearray(40); chat[0] = 14; chat[4] = 9; chat[8] = 2; chat[12:16] = "An".encode("utf-16-le")
stream = b"".join([
    frame(b"\x08auth_tcp|Valid\r\n"),
    frame(bytes(worn)),
    frame(bundle(b"\x08sys|LoadScene:World", bundle(b"\x08pl|RemovePlayer:4"), bytes([3, 1]))),
    frame(bytes(chat) + b"hi"),
    frame(b"\x10not deflate"),
    frame(b""),
    frame(bytes([10, 0, 0])),
])
open(work + "/frames", "wb").write(stream)
open(work + "/oversize", "wb").write(frame(b"\x08sys|Quit") + struct.pack("<I", 4194305))
PY
expected="command channel=auth_tcp command=Valid args=
worn id=3 mask=17179869185
command channel=sys command=LoadScene args=World
command channel=pl command=RemovePlayer args=4
ignored type=3 len=2
chat id=9 channel=2 name=An text=hi
ignored type=10 len=3"
expect "$expected" frames "$work/frames"
grep -q "ERROR: a bundle didn't inflate (12 bytes)" "$work/stderr" || fail "no inflate error: $(cat "$work/stderr")"
want=1 expect "command channel=sys command=Quit args=" frames "$work/oversize"
grep -qx "a frame past the size limit" "$work/stderr" || fail "no size error: $(cat "$work/stderr")"
want=1 expect "" frames "$work/missing"
echo "gametool-net-check: ok"
