#!/usr/bin/env bash
# Runs qfgametool terrain end to end: the sample tiles' trees and grass digests, heights at and outside
# the edges, a grid no tile can draw, and refused files (a 40-byte resolution-2 file, one byte too many,
# a wrong version) with the importer's words and exit status 1.
# Usage: gametool-terrain-check.sh QFGAMETOOL
set -euo pipefail
tool="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
west="$root/Content/Assets/World/TerrainWest.terrain"
small="$root/Source/Terrain/Tests/Fixtures/Small.terrain"
fail() { echo "gametool-terrain-check: $*" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

expect() { # expected output, then arguments; exit status must be the one in $want (default 0)
  local expected="$1"; shift
  local out status=0
  out="$("$tool" "$@" 2>/dev/null)" || status=$?
  [ "$status" -eq "${want:-0}" ] || fail "qfgametool $* exited $status, wanted ${want:-0}"
  [ "$out" = "$expected" ] || fail "qfgametool $* printed '$out', wanted '$expected'"
}

expect "terrain: res 129, levels 4, nodes 85, lod-map 64 byte(s)
grass: 172 instance(s), 4 chunk(s), sha256 11f56bf24db13e28e7b3e23ca3a0e9c91fd9aaada440e26ea9b806e497e1292b
blade 0 0.183529422 0 0 1.46484375 1.46484375
blade 0.217182964 0.198159859 0.0878964365 1.90607607 1.47949219 1.47949219
height 0.163564503
height 0.183529422" terrain "$west" --blades 2 --height-at 5 5 --height-at -1 -1
# Density 0 places nothing (the digest of no bytes); a tile position moves the blades, not the tree.
expect "terrain: res 17, levels 1, nodes 1, lod-map 1 byte(s)
grass: 0 instance(s), 0 chunk(s), sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" \
  terrain "$small" --density 0
expect "terrain: res 17, levels 1, nodes 1, lod-map 1 byte(s)
grass: 96 instance(s), 1 chunk(s), sha256 f5586cb9653d0abf282994f67bcc74a61f4ba51265c4384ef1d570ad62362c89
blade 5.31197691 2.43956161 3.45002985 1.90607607 1.34667969 1.34667969
height 0.021999836" terrain "$small" --blades 1 --tile 1 2 3 --density 2 --height-at 1000 1000

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
def tile(res, holes=0, detail=0, layers=0, version=1):
    body = b"THTR" + struct.pack("<IIIfffIII", version, res, 100, 10.0, 1.0, 10.0, holes, detail, layers)
    return body + bytes(2 * res * res + holes * holes + detail * detail * layers)
open(work + "/header.terrain", "wb").write(tile(2)[:40])
open(work + "/extra.terrain", "wb").write(tile(3, 2, 2, 1) + b"\0")
open(work + "/version.terrain", "wb").write(tile(3, version=2))
open(work + "/res100.terrain", "wb").write(tile(100, detail=2, layers=1))
# A header announcing billions of layers of no cells, and a 1-cell grid with grass only in its last layer
# past the tool's layer limit.
open(work + "/layers.terrain", "wb").write(tile(2, layers=0xFFFFFFFF))
open(work + "/manylayers.terrain", "wb").write(tile(2, detail=1, layers=70000)[:-1] + b"\1")
PY
for name in header extra version; do
  want=1 expect "'$work/$name.terrain' isn't a terrain tile (version 1)" terrain "$work/$name.terrain"
done
want=1 expect "'$work/missing.terrain' isn't a terrain tile (version 1)" terrain "$work/missing.terrain"
expect "terrain: res 100, levels 0, nodes 0, lod-map 0 byte(s)
grass: 0 instance(s), 0 chunk(s), sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" \
  terrain "$work/res100.terrain"
expect "terrain: res 2, levels 0, nodes 0, lod-map 0 byte(s)
grass: 0 instance(s), 0 chunk(s), sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" \
  terrain "$work/layers.terrain"
want=1 expect "terrain: res 2, levels 0, nodes 0, lod-map 0 byte(s)
grass: 70000 detail layers hold density, over the tool's limit of 65536" terrain "$work/manylayers.terrain"
want=2 expect "" terrain "$west" --density x
want=2 expect "" terrain "$west" --tile 1 2
echo "gametool-terrain-check: ok"
