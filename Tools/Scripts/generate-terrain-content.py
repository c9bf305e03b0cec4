#!/usr/bin/env python3
"""Writes the game's terrain tiles (".terrain": "THTR", version 1, little-endian, a 40-byte header, then
resolution^2 u16 heights, holeResolution^2 hole bytes (0 = hole) and detailLayerCount layers of
detailResolution^2 grass-density bytes, all row by row):
  Content/Assets/World/TerrainWest.terrain   129 x 129 samples over 10 x 10 units at x -10..0, z 0..10 of
  Content/Assets/World/TerrainEast.terrain   World.scene, and its neighbour at x 0..10: low hills from one
                                             formula over world x and z, so the seam matches; a grass layer
                                             with two blades in every third density cell (few blades: the
                                             checks draw on a software rasterizer); East has one hole cell;
  Source/Terrain/Tests/Fixtures/Small.terrain  17 samples with holes and two layers, for the qfgametool check
                                             and the fuzz targets' corpus.
Also the sidecars of the tiles (fixed ids, so rerunning keeps the scene's references). Run from anywhere;
the files it writes are committed."""
import hashlib
import json
import math
import os
import struct

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TERRAIN_TYPE = "94e32f1d4ee396ba"  # FNV-1a 64 of "TerrainTileData"


def terrain(resolution, height_max, size_x, height_range, size_z, heights, holes_res, holes, detail_res, layers):
    assert len(heights) == resolution * resolution and len(holes) == holes_res * holes_res
    assert all(len(layer) == detail_res * detail_res for layer in layers)
    out = b"THTR" + struct.pack("<IIIfffIII", 1, resolution, height_max, size_x, height_range, size_z, holes_res,
                                detail_res, len(layers))
    out += struct.pack("<%dH" % len(heights), *heights)
    out += bytes(holes)
    for layer in layers:
        out += bytes(layer)
    return out


def write(relative, data):
    path = os.path.join(ROOT, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes)" % (relative, len(data)))


def write_meta(relative, asset_type):
    digest = hashlib.sha256(relative.encode()).hexdigest()
    meta = {"assetId": "%s-%s" % (digest[:16], digest[16:32]), "type": asset_type,
            "importer": {"type": asset_type, "settings": {}}}
    write(relative + ".meta", json.dumps(meta, indent="\t").encode())


def hills(wx, wz):
    return 0.15 + 0.12 * math.sin(wx * 0.6) * math.cos(wz * 0.5)


def sample_tile(origin_x, origin_z, hole_cells):
    res, size, height_range, height_max = 129, 10.0, 0.4, 65535
    step = size / (res - 1)
    heights = []
    for z in range(res):
        for x in range(res):
            h = hills(origin_x + x * step, origin_z + z * step)
            heights.append(max(0, min(height_max, round(h / height_range * height_max))))
    holes_res = 8
    holes = [0 if (x, z) in hole_cells else 1 for z in range(holes_res) for x in range(holes_res)]
    detail_res = 16
    grass = [2 if (x + z) % 3 == 0 else 0 for z in range(detail_res) for x in range(detail_res)]
    return terrain(res, height_max, size, height_range, size, heights, holes_res, holes, detail_res, [grass])


def small_fixture():
    res = 17
    heights = [(x * 37 + z * 101 + x * z * 7) % 3989 for z in range(res) for x in range(res)]
    holes = [0 if (x, z) in ((1, 1), (2, 3)) else 1 for z in range(4) for x in range(4)]
    layers = [[(x * 3 + z) % 5 for z in range(5) for x in range(5)], [1 if x == z else 0 for z in range(5) for x in range(5)]]
    return terrain(res, 4000, 16.0, 8.0, 16.0, heights, 4, holes, 5, layers)


def main():
    for name, origin_x, holes in (("TerrainWest", -10.0, ()), ("TerrainEast", 0.0, ((7, 7),))):
        relative = "Content/Assets/World/%s.terrain" % name
        write(relative, sample_tile(origin_x, 0.0, holes))
        write_meta(relative, TERRAIN_TYPE)
    write("Source/Terrain/Tests/Fixtures/Small.terrain", small_fixture())


if __name__ == "__main__":
    main()
