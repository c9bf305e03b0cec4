#!/usr/bin/env python3
"""Writes Content/Assets/Props/Column.gltf: a square column of five rings skinned to a chain of three bones
(Base, Middle, Top), the sample a BendColumn behaviour bends. Run from anywhere; the .gltf is what ships."""
import base64
import json
import os
import struct

HALF = 0.15                           # half the column's width
RINGS = [0.0, 0.3, 0.6, 0.9, 1.2]     # ring heights
BONES = [("Base", 0.0), ("Middle", 0.3), ("Top", 0.6)]  # name, height in model space (on rings, so a bend pivots at one)


def weights_at(y):
    """The two bones nearest below and above y, blended linearly between their heights."""
    heights = [h for _, h in BONES]
    if y >= heights[-1]:
        return [len(BONES) - 1, 0], [1.0, 0.0]
    for i in range(len(heights) - 1):
        if heights[i] <= y < heights[i + 1]:
            t = (y - heights[i]) / (heights[i + 1] - heights[i])
            return [i, i + 1], [1.0 - t, t]
    return [0, 0], [1.0, 0.0]


def build():
    positions, normals, joints, weights, indices = [], [], [], [], []
    sides = [((1, 0), (HALF, -HALF), (HALF, HALF)), ((-1, 0), (-HALF, HALF), (-HALF, -HALF)),
             ((0, 1), (HALF, HALF), (-HALF, HALF)), ((0, -1), (-HALF, -HALF), (HALF, -HALF))]
    for (nx, nz), (ax, az), (bx, bz) in sides:  # each side its own vertices, for flat normals
        first = len(positions)
        for y in RINGS:
            j, w = weights_at(y)
            for x, z in ((ax, az), (bx, bz)):
                positions.append((x, y, z)); normals.append((nx, 0.0, nz)); joints.append(j); weights.append(w)
        for r in range(len(RINGS) - 1):
            a, b, c, d = first + 2 * r, first + 2 * r + 1, first + 2 * r + 2, first + 2 * r + 3
            indices += [a, c, b, b, c, d]
    first = len(positions)  # the top cap
    j, w = weights_at(RINGS[-1])
    for x, z in ((-HALF, -HALF), (HALF, -HALF), (HALF, HALF), (-HALF, HALF)):
        positions.append((x, RINGS[-1], z)); normals.append((0.0, 1.0, 0.0)); joints.append(j); weights.append(w)
    indices += [first, first + 2, first + 1, first, first + 3, first + 2]
    # Wind every triangle counter-clockwise seen from outside (the normal's side).
    for t in range(0, len(indices), 3):
        p = [positions[i] for i in indices[t:t + 3]]
        e1 = [p[1][k] - p[0][k] for k in range(3)]; e2 = [p[2][k] - p[0][k] for k in range(3)]
        cross = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
        n = normals[indices[t]]
        if sum(cross[k] * n[k] for k in range(3)) < 0:
            indices[t + 1], indices[t + 2] = indices[t + 2], indices[t + 1]

    blobs = [b"".join(struct.pack("<3f", *p) for p in positions), b"".join(struct.pack("<3f", *n) for n in normals),
             b"".join(struct.pack("<4B", j[0], j[1], 0, 0) for j in joints),
             b"".join(struct.pack("<4f", w[0], w[1], 0.0, 0.0) for w in weights),
             b"".join(struct.pack("<H", i) for i in indices)]
    ibm = b""
    for _, height in BONES:  # inverse bind: translate down by the bone's model-space height (column-major)
        ibm += struct.pack("<16f", 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -height, 0, 1)
    blobs.append(ibm)
    data, views = b"", []
    for blob in blobs:
        views.append({"buffer": 0, "byteOffset": len(data), "byteLength": len(blob)})
        data += blob + b"\0" * (-len(blob) % 4)
    count = len(positions)
    lo = [min(p[k] for p in positions) for k in range(3)]; hi = [max(p[k] for p in positions) for k in range(3)]
    accessors = [
        {"bufferView": 0, "componentType": 5126, "count": count, "type": "VEC3", "min": lo, "max": hi},
        {"bufferView": 1, "componentType": 5126, "count": count, "type": "VEC3"},
        {"bufferView": 2, "componentType": 5121, "count": count, "type": "VEC4"},
        {"bufferView": 3, "componentType": 5126, "count": count, "type": "VEC4"},
        {"bufferView": 4, "componentType": 5123, "count": len(indices), "type": "SCALAR"},
        {"bufferView": 5, "componentType": 5126, "count": len(BONES), "type": "MAT4"},
    ]
    nodes = []
    for i, (name, height) in enumerate(BONES):
        node = {"name": name, "translation": [0.0, height - (BONES[i - 1][1] if i else 0.0), 0.0]}
        if i + 1 < len(BONES):
            node["children"] = [i + 1]
        nodes.append(node)
    nodes.append({"name": "Shaft", "mesh": 0, "skin": 0})
    nodes.append({"name": "Column", "children": [0, len(BONES)]})
    return {
        "asset": {"version": "2.0", "generator": "Tools/Scripts/generate-column-content.py"},
        "scene": 0, "scenes": [{"name": "Column", "nodes": [len(nodes) - 1]}], "nodes": nodes,
        "meshes": [{"name": "Column", "primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "JOINTS_0": 2,
                                                                     "WEIGHTS_0": 3}, "indices": 4}]}],
        "skins": [{"name": "Column", "joints": list(range(len(BONES))), "skeleton": 0, "inverseBindMatrices": 5}],
        "buffers": [{"byteLength": len(data),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode()}],
        "bufferViews": views, "accessors": accessors,
    }


if __name__ == "__main__":
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Content", "Assets", "Props")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "Column.gltf"), "w") as out:
        json.dump(build(), out, indent=1)
        out.write("\n")
