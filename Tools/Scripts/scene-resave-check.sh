#!/usr/bin/env bash
# Resaves the sample boot scene through a live scene twice (its prefab instance composed from a copy of the
# content root) and checks the round trip from outside: the second save is identical to the first and the
# prefab instance comes back as exactly one instance row. Then instances of a missing prefab, at the top and
# inside another instance's added object: their rows are saved as read, twice the same. A mesh whose import
# fails: the scene's references to it are saved with its guid, not as null. Last an instance
# that composes inside an added object, which a resave would write back as plain objects: the tool refuses
# and writes nothing.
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
plinth="a41c7d9e3b2f6058-d27e5c1a904b8f36"
cp -r "$work/Content" "$work/Broken"
echo "not a glTF document" > "$work/Broken/Assets/Meshes/Plinth.gltf"
"$qfscene" resave "$scene" "$work/broken1.scene" --root "$work/Broken" 2>/dev/null
"$qfscene" resave "$work/broken1.scene" "$work/broken2.scene" --root "$work/Broken" 2>/dev/null
expected="$(grep -c "\"$plinth\"" "$scene" || true)"
for saved in "$work/broken1.scene" "$work/broken2.scene"; do
  if [ "$expected" = "0" ] || [ "$(grep -c "\"$plinth\"" "$saved" || true)" != "$expected" ]; then
    echo "scene-resave-check: a reference to a mesh that failed to import was not saved back ($expected expected)" >&2
    exit 1
  fi
done
missing="aaaaaaaaaaaaaaaa-bbbbbbbbbbbbbbbb"
lantern="d9e2ecc6e75c8065-3974a209bcac03e1"
cat > "$work/kept.scene" <<EOF
{
	"_type": "Scene",
	"formatVersion": 1,
	"engineHash": "0000000000000000",
	"name": "Kept",
	"nextLocalId": 10,
	"objects": [
		{"id": 1, "kind": "instance", "parent": 0, "prefab": "$missing", "overrides": {"addedComponents": [
			{"owner": {"file": "$missing", "id": 1}, "component": {"id": 2, "type": "00000000deadbeef", "fields": {"power": 7}}}]}},
		{"id": 3, "kind": "instance", "parent": 0, "prefab": "$lantern", "overrides": {"addedObjects": [
			{"parent": {"file": "$lantern", "id": 1}, "index": 0, "root": 4}]}},
		{"id": 4, "parent": 0, "type": "17ce5e12f0f23588", "fields": {"_type": "SceneObject", "name": "Box"}, "components": []},
		{"id": 5, "kind": "instance", "parent": 4, "prefab": "$missing", "overrides": {}}
	]
}
EOF
"$qfscene" resave "$work/kept.scene" "$work/kept1.scene" --root "$work/Content"
"$qfscene" resave "$work/kept1.scene" "$work/kept2.scene" --root "$work/Content"
if ! cmp -s "$work/kept1.scene" "$work/kept2.scene" || ! grep -q "\"prefab\": \"$missing\"" "$work/kept1.scene" ||
  ! grep -q '"power": 7' "$work/kept1.scene" || [ "$(grep -c "\"prefab\": \"$missing\"" "$work/kept1.scene")" != "2" ]; then
  cat "$work/kept1.scene"
  echo "scene-resave-check: the instance of a missing prefab did not come back as read" >&2
  exit 1
fi

lamp="d9e2ecc6e75c8065-3974a209bcac03e2"
prefabs="$work/Content/Assets/Prefabs"
cp "$prefabs/Lantern.prefab" "$prefabs/Lamp.prefab"
sed "s/$lantern/$lamp/" "$prefabs/Lantern.prefab.meta" > "$prefabs/Lamp.prefab.meta"
cat > "$work/nested.scene" <<EOF
{
	"_type": "Scene",
	"formatVersion": 1,
	"engineHash": "0000000000000000",
	"name": "Nested",
	"nextLocalId": 10,
	"objects": [
		{"id": 1, "kind": "instance", "parent": 0, "prefab": "$lantern", "overrides": {"addedObjects": [
			{"parent": {"file": "$lantern", "id": 1}, "index": 0, "root": 2}]}},
		{"id": 2, "parent": 0, "type": "17ce5e12f0f23588", "fields": {"_type": "SceneObject", "name": "Box"}, "components": []},
		{"id": 3, "kind": "instance", "parent": 2, "prefab": "$lamp", "overrides": {}}
	]
}
EOF
if "$qfscene" resave "$work/nested.scene" "$work/nested1.scene" --root "$work/Content" || [ -e "$work/nested1.scene" ]; then
  echo "scene-resave-check: a resave that flattens an instance inside an added object was not refused" >&2
  exit 1
fi
echo "scene-resave-check: identical resaves, 1 instance row; references to a failed import kept; kept rows saved as read; a lossy resave refused"
