#!/usr/bin/env python3
"""Writes the sample animation content: Content/Assets/Characters/Mirl/Mirl.gltf (a small skinned mirl
with a "Blink" morph target and the clips Idle, Walk and Wave) and Content/Assets/Animation/LanternSwing.anim.
Run it from anywhere; the output only changes when this script does."""
import base64
import json
import math
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Content", "Assets")

# name, parent, bind translation (the bind rotations are the identity)
BONES = [
    ("Hips", None, (0.0, 0.45, 0.0)),
    ("Spine", "Hips", (0.0, 0.15, 0.0)),
    ("Chest", "Spine", (0.0, 0.15, 0.0)),
    ("Head", "Chest", (0.0, 0.2, 0.02)),
    ("Ear.L", "Head", (0.07, 0.12, 0.0)),
    ("Ear.L.Tip", "Ear.L", (0.02, 0.08, 0.0)),
    ("Ear.R", "Head", (-0.07, 0.12, 0.0)),
    ("Ear.R.Tip", "Ear.R", (-0.02, 0.08, 0.0)),
    ("Tail.1", "Hips", (0.0, -0.02, -0.12)),
    ("Tail.2", "Tail.1", (0.0, 0.0, -0.1)),
    ("Tail.3", "Tail.2", (0.0, 0.0, -0.1)),
    ("Arm.L", "Chest", (0.12, 0.08, 0.0)),
    ("Arm.R", "Chest", (-0.12, 0.08, 0.0)),
]
BONE_INDEX = {name: i for i, (name, _, _) in enumerate(BONES)}


class Buffer:
    def __init__(self):
        self.data = bytearray()
        self.views = []
        self.accessors = []

    def add(self, fmt, rows, kind, component=5126, minmax=False, normalized=False):
        while len(self.data) % 4:
            self.data.append(0)
        offset = len(self.data)
        for row in rows:
            self.data += struct.pack("<" + fmt, *row)
        self.views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(self.data) - offset})
        accessor = {"bufferView": len(self.views) - 1, "componentType": component, "count": len(rows), "type": kind}
        if normalized:
            accessor["normalized"] = True
        if minmax:
            # The bounds of the values as stored: a float accessor's min/max must match its f32 data
            # exactly, not the doubles they were written from.
            if component == 5126:
                rows = [[struct.unpack("<f", struct.pack("<f", x))[0] for x in row] for row in rows]
            width = len(rows[0])
            accessor["min"] = [min(r[i] for r in rows) for i in range(width)]
            accessor["max"] = [max(r[i] for r in rows) for i in range(width)]
        self.accessors.append(accessor)
        return len(self.accessors) - 1


def quat_axis(axis, degrees):
    half = math.radians(degrees) / 2.0
    s = math.sin(half)
    return (axis[0] * s, axis[1] * s, axis[2] * s, math.cos(half))


def world_position(index):
    name, parent, t = BONES[index]
    if parent is None:
        return t
    p = world_position(BONE_INDEX[parent])
    return (p[0] + t[0], p[1] + t[1], p[2] + t[2])


def build_mirl():
    buf = Buffer()
    # One small box per bone (8 corners), skinned fully to that bone: enough for a mesh with a skin.
    positions, joints, weights, indices = [], [], [], []
    box = [(x, y, z) for x in (-0.03, 0.03) for y in (-0.03, 0.03) for z in (-0.03, 0.03)]
    faces = [(0, 1, 3), (0, 3, 2), (4, 6, 7), (4, 7, 5), (0, 4, 5), (0, 5, 1),
             (2, 3, 7), (2, 7, 6), (0, 2, 6), (0, 6, 4), (1, 5, 7), (1, 7, 3)]
    for bone in range(len(BONES)):
        w = world_position(bone)
        base = len(positions)
        for corner in box:
            positions.append((w[0] + corner[0], w[1] + corner[1], w[2] + corner[2]))
            joints.append((bone, 0, 0, 0))
            weights.append((1.0, 0.0, 0.0, 0.0))
        for f in faces:
            indices.append((base + f[0], base + f[1], base + f[2]))
    head = BONE_INDEX["Head"]
    # "Blink": the head box squashes vertically.
    blink = [(0.0, -0.02 if (i // 8 == head and positions[i][1] > world_position(head)[1]) else 0.0, 0.0)
             for i in range(len(positions))]

    a_pos = buf.add("3f", positions, "VEC3", minmax=True)
    a_joints = buf.add("4B", joints, "VEC4", component=5121)
    a_weights = buf.add("4f", weights, "VEC4")
    a_blink = buf.add("3f", blink, "VEC3", minmax=True)
    a_index = buf.add("3H", indices, "SCALAR", component=5123)
    buf.accessors[a_index]["count"] = len(indices) * 3
    buf.accessors[a_index]["type"] = "SCALAR"
    ibm = []
    for bone in range(len(BONES)):
        w = world_position(bone)
        ibm.append((1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -w[0], -w[1], -w[2], 1))
    a_ibm = buf.add("16f", ibm, "MAT4")

    nodes = []
    for name, parent, t in BONES:
        node = {"name": name, "translation": list(t)}
        children = [i for i, (_, p, _) in enumerate(BONES) if p == name]
        if children:
            node["children"] = children
        nodes.append(node)
    body = len(nodes)
    nodes.append({"name": "Body", "mesh": 0, "skin": 0})
    root = len(nodes)
    nodes.append({"name": "Mirl", "children": [0, body]})

    def channel(anim, bone, path, interpolation, times, values, kind):
        t = buf.add("f", [(x,) for x in times], "SCALAR", minmax=True)
        width = {"VEC3": 3, "VEC4": 4, "SCALAR": 1}[kind]
        v = buf.add("%df" % width, values, kind)
        anim["samplers"].append({"input": t, "output": v, "interpolation": interpolation})
        anim["channels"].append({"sampler": len(anim["samplers"]) - 1, "target": {"node": bone, "path": path}})

    def sway(axis, degrees, times):
        return [quat_axis(axis, degrees * math.sin(2 * math.pi * t / times[-1])) for t in times]

    idle = {"name": "Idle", "samplers": [], "channels": []}
    times = [0.0, 0.5, 1.0, 1.5, 2.0]
    channel(idle, BONE_INDEX["Spine"], "rotation", "LINEAR", times, sway((1, 0, 0), 3, times), "VEC4")
    channel(idle, BONE_INDEX["Tail.1"], "rotation", "LINEAR", times, sway((0, 1, 0), 12, times), "VEC4")
    channel(idle, BONE_INDEX["Tail.2"], "rotation", "LINEAR", times, sway((0, 1, 0), 8, times), "VEC4")
    # Breathing as a cubic scale: (in-tangent, value, out-tangent) per key, tangents per second.
    breath = []
    for t, s in ((0.0, 1.0), (1.0, 1.03), (2.0, 1.0)):
        breath += [(0.0, 0.0, 0.0), (s, s, s), (0.0, 0.0, 0.0)]
    channel(idle, BONE_INDEX["Chest"], "scale", "CUBICSPLINE", [0.0, 1.0, 2.0], breath, "VEC3")

    walk = {"name": "Walk", "samplers": [], "channels": []}
    times = [0.0, 0.25, 0.5, 0.75, 1.0]
    channel(walk, BONE_INDEX["Hips"], "translation", "LINEAR", times,
            [(0.0, 0.45 + 0.02 * abs(math.sin(2 * math.pi * t)), 0.0) for t in times], "VEC3")
    channel(walk, BONE_INDEX["Arm.L"], "rotation", "LINEAR", times, sway((1, 0, 0), 30, times), "VEC4")
    channel(walk, BONE_INDEX["Arm.R"], "rotation", "LINEAR", times, sway((1, 0, 0), -30, times), "VEC4")
    channel(walk, BONE_INDEX["Tail.1"], "rotation", "LINEAR", times, sway((0, 1, 0), 20, times), "VEC4")
    channel(walk, BONE_INDEX["Ear.L"], "rotation", "STEP", [0.0, 0.5], [quat_axis((0, 0, 1), 5), quat_axis((0, 0, 1), -5)], "VEC4")

    wave = {"name": "Wave", "samplers": [], "channels": []}
    times = [0.0, 0.4, 0.7, 1.0, 1.3, 1.6]
    angles = [0, 150, 130, 160, 130, 0]
    channel(wave, BONE_INDEX["Arm.R"], "rotation", "LINEAR", times, [quat_axis((0, 0, 1), -a) for a in angles], "VEC4")
    channel(wave, BONE_INDEX["Ear.R"], "rotation", "LINEAR", [0.0, 0.8, 1.6],
            [quat_axis((0, 0, 1), 0), quat_axis((0, 0, 1), -15), quat_axis((0, 0, 1), 0)], "VEC4")
    channel(wave, body, "weights", "LINEAR", [0.0, 0.7, 0.8, 0.9, 1.6], [(0.0,), (0.0,), (1.0,), (0.0,), (0.0,)], "SCALAR")

    document = {
        "asset": {"version": "2.0", "generator": "Tools/Scripts/generate-animation-content.py"},
        "scene": 0,
        "scenes": [{"name": "Mirl", "nodes": [root]}],
        "nodes": nodes,
        "meshes": [{
            "name": "Mirl",
            "primitives": [{
                "attributes": {"POSITION": a_pos, "JOINTS_0": a_joints, "WEIGHTS_0": a_weights},
                "indices": a_index,
                "targets": [{"POSITION": a_blink}],
            }],
            "weights": [0.0],
            "extras": {"targetNames": ["Blink"]},
        }],
        "skins": [{"name": "Mirl", "joints": list(range(len(BONES))), "skeleton": 0, "inverseBindMatrices": a_ibm}],
        "animations": [idle, walk, wave],
        "buffers": [{"byteLength": len(buf.data),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(bytes(buf.data)).decode()}],
        "bufferViews": buf.views,
        "accessors": buf.accessors,
    }
    return json.dumps(document, indent=1) + "\n"


def build_lantern_swing():
    identity = [0, 0, 0, 1]
    swing = [0, 0, 0.173648, 0.984808]  # 20 degrees about z
    clip = {
        "length": 2, "frameRate": 30, "loop": "Loop", "additiveReferenceTime": 0, "bakeRootMotionIntoPose": True,
        "skeleton": "0000000000000000-0000000000000000",
        "tracks": [
            {"kind": "Property", "interp": "Linear", "component": 255, "objectPath": "", "componentType": "",
             "name": "_localRotation", "times": [0, 1, 2], "values": [identity, swing, identity]},
            {"kind": "Event", "interp": "Step", "component": 255, "objectPath": "", "componentType": "",
             "name": "Creak", "times": [1.01], "values": [[0, 0, 0, 0]]},
        ],
    }
    return json.dumps(clip, indent="\t") + "\n"


def write(relative, text):
    path = os.path.normpath(os.path.join(ROOT, relative))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        f.write(text)
    print("wrote", path)


if __name__ == "__main__":
    write("Characters/Mirl/Mirl.gltf", build_mirl())
    write("Animation/LanternSwing.anim", build_lantern_swing())
