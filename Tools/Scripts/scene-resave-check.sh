#!/usr/bin/env bash
# Resaves the sample boot scene through a live scene twice (its prefab instance composed from a copy of the
# content root) and checks the round trip from outside: the second save is identical to the first and the
# prefab instance comes back as exactly one instance row.
# Usage: scene-resave-check.sh QFSCENE CONTENT_DIR
set -euo pipefail
qfscene="$1"; content="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
rm -rf "$work/Content/Library" "$work/Content/.assets.db"
scene="$work/Content/Assets/Scenes/Boot.scene"
"$qfscene" resave "$scene" "$work/first.scene" --root "$work/Content"
"$qfscene" resave "$work/first.scene" "$work/second.scene" --root "$work/Content"
if ! cmp -s "$work/first.scene" "$work/second.scene"; then
  diff "$work/first.scene" "$work/second.scene" || true
  echo "scene-resave-check: saving twice gave different text" >&2
  exit 1
fi
rows="$(grep -c '"kind": "instance"' "$work/first.scene" || true)"
if [ "$rows" != "1" ]; then
  echo "scene-resave-check: expected 1 instance row, found $rows" >&2
  exit 1
fi
echo "scene-resave-check: identical resaves, 1 instance row"
