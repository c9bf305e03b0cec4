#!/usr/bin/env bash
# Checks qfui's output grammar from outside: written forms, the warning on standard error, rule lines and
# rich-text spans.
set -euo pipefail
qfui="$1"
fail() { echo "qfui-check: $*" >&2; exit 1; }
expect() { [ "$1" == "$2" ] || fail "expected '$2', got '$1'"; }

expect "$("$qfui" style format margin '1 2')" "1px 2px 1px 2px"
errors="$(mktemp)"
out="$("$qfui" style format color None 2>"$errors")"
err="$(cat "$errors")"; rm -f "$errors"
expect "$out" "#ff00ffff"
[[ "$err" == *"stylesheet: unparseable color 'None'"* ]] || fail "no colour warning: $err"
expect "$("$qfui" style format border-color 'var(--x)' --var --x=red)" "#ff0000ff"
expect "$("$qfui" style format padding 'var(--qfn-radius)')" "4px"

sheet="$(mktemp)"
trap 'rm -f "$sheet"' EXIT
printf '.a.b { color: red }\n:disabled { width: 1px; height: 2px }\n#ok { }\n' > "$sheet"
expect "$("$qfui" style rules "$sheet")" "$(printf '10 never decls=2\n20 class=af63dc4c8601ec8c class=af63df4c8601f1a5 decls=1\n100 id=08b05d07b5566bef decls=0')"

expect "$("$qfui" richtext 'a <b>b</b><br>c')" $'a b\\nc\n0 2\n2 3 weight=700\n3 5'
expect "$("$qfui" richtext '<size=+4>x' --size 10 --scale 2)" "$(printf 'x\n0 1 size=18')"
expect "$("$qfui" richtext "$(printf 'a\033[2Jb\tc')")" "$(printf 'a\\x1b[2Jb\\x09c\n0 8')"
if "$qfui" style format nope 1 2>/dev/null; then fail "an unknown property succeeded"; fi
# A directory opens as a file but cannot be read: refused with exit 1, not an abort.
rc=0; "$qfui" style rules "$(dirname "$sheet")" 2>/dev/null || rc=$?
expect "$rc" 1
echo "qfui-check: ok"
