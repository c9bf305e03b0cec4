#!/usr/bin/env bash
# Runs qfgametool look-json end to end: the default look from empty input (byte for byte, no line feed),
# a server look through a file and standard input, the server's misspelt keys, name escapes, a number too
# large for a float, and files that can't be read.
# Usage: gametool-look-check.sh QFGAMETOOL
set -euo pipefail
tool="$1"
fail() { echo "gametool-look-check: $*" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '' | "$tool" look-json >"$work/default.json"
[ "$(stat -c %s "$work/default.json")" = 1245 ] || fail "the default look isn't 1245 bytes"
[ "$(tail -c 1 "$work/default.json")" = "}" ] || fail "the default look doesn't end with its brace"
grep -q '"EarsSizeSize":1,"PupilSize":1.1,' "$work/default.json" || fail "default sizes differ"
grep -q '"BlendShapes":\[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,20,20,0,0,0,0,0,0,0,0,0,0,0,0\]' "$work/default.json" ||
  fail "default blend shapes differ"
# Garbage reads as the default look too.
[ "$(printf '{"Race":' | "$tool" look-json)" = "$(cat "$work/default.json")" ] || fail "broken text isn't the default"

printf '%s' '{"Race":2.9,"Gender":3,"TailID":-1,"LegsLenght":100000,"LegsLength":7,"NeckLenght":1e-5,
 "PlayerName":"a\"b\\c\td","BlendShapes":[1.1],"TailsColors":[{"_r":0.5}],"MagicColor":{"_g":-0},
 "HornSize":1e39}' >"$work/look.json"
"$tool" look-json "$work/look.json" >"$work/out.json"
out="$(cat "$work/out.json")"
for piece in '"Race":2,"Gender":1,' '"TailID":-1,' '"LegsLenght":1e+05,' '"NeckLenght":1e-05,' \
  '"PlayerName":"a\"b\\c\u0009d"' '"BlendShapes":[1.1,0,' '"TailsColors":[{"_r":0.5,"_g":1,"_b":1,"_a":1},' \
  '"MagicColor":{"_r":1,"_g":-0,"_b":1,"_a":1}' '"HornSize":3.4028235e+38,'; do
  case "$out" in *"$piece"*) ;; *) fail "output lacks $piece: $out" ;; esac
done
case "$out" in *LegsLength*) fail "a key the server doesn't spell that way came out" ;; esac
# What the tool writes reads back to itself, through standard input as well.
[ "$("$tool" look-json - <"$work/out.json")" = "$out" ] || fail "the written look doesn't read back the same"

# A missing file and a directory (which opens but can't be read) are both refused with the reason.
for unreadable in "$work/missing.json" "$work"; do
  status=0
  "$tool" look-json "$unreadable" >"$work/stdout" 2>"$work/stderr" || status=$?
  [ "$status" = 1 ] || fail "$unreadable exited $status"
  [ ! -s "$work/stdout" ] || fail "$unreadable printed a look"
  grep -q "can't read" "$work/stderr" || fail "$unreadable gave no reason"
done
echo "gametool-look-check: ok"
