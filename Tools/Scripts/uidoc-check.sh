#!/usr/bin/env bash
# qfuidoc from outside: every fixture document checks to the same bytes twice over (the canonical text is a
# fixed point), every icon reads, a byte-order mark before the root is accepted, and errors exit 1.
# usage: uidoc-check.sh QFUIDOC FIXTURE_DIR
set -euo pipefail
tool=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for doc in "$fixtures"/*.qfxml; do
  "$tool" check "$doc" > "$work/once.qfxml"
  "$tool" check - < "$work/once.qfxml" > "$work/twice.qfxml"
  cmp "$work/once.qfxml" "$work/twice.qfxml" || { echo "check of its own output differs: $doc" >&2; exit 1; }
done
for icon in "$fixtures"/*.svg; do
  "$tool" xml "$icon" > "$work/icon.xml"
  "$tool" xml "$work/icon.xml" | cmp - "$work/icon.xml" || { echo "xml output does not read back: $icon" >&2; exit 1; }
done

printf '\xEF\xBB\xBF<a/>' | "$tool" xml - > "$work/bom.xml"
[ "$(cat "$work/bom.xml")" = "<a/>" ] || { echo "byte-order mark not skipped" >&2; exit 1; }

if printf '<a>\n<b></a>' | "$tool" xml - 2> "$work/error.txt"; then
  echo "a mismatched close was accepted" >&2; exit 1
fi
[ "$(cat "$work/error.txt")" = "line 2: closing tag does not match the open element: 'a'" ] ||
  { echo "unexpected error text: $(cat "$work/error.txt")" >&2; exit 1; }
if printf '<ui version="1"/>' | "$tool" check - 2> "$work/error.txt"; then
  echo "a document without root was accepted" >&2; exit 1
fi
[ "$(cat "$work/error.txt")" = "<ui>: the document has no root element" ] ||
  { echo "unexpected message: $(cat "$work/error.txt")" >&2; exit 1; }
echo "uidoc-check: ok"
