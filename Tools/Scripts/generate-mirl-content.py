#!/usr/bin/env python3
"""Writes the sample mirl's customizable model: under Content/Assets/Characters/Mirl/Look the shaders and
materials the look colours (body with pattern, eyes with pupils, parts, wings, horn glow), the small textures
(pupils, patterns, decals), the part meshes (horn, wings, teeth, tails, manes, back) and the part prefabs; and
Content/Assets/Prefabs/Mirl.prefab, which wires them into a MirlCustomization on the skinned mirl of Mirl.gltf.
Run it from anywhere; the output (sidecars and their ids included) only changes when this script does."""
import base64
import hashlib
import json
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Content", "Assets")
OUT = os.path.join(ROOT, "Characters", "Mirl", "Look")

SCENE_OBJECT = "17ce5e12f0f23588"
MESH_TYPE = "f3336dc55e4a4f14"      # the glTF importer's main product: the mesh
MATERIAL_TYPE = "782b2c775ff494f0"
TEXTURE_TYPE = "db8073543591287c"
SHADER_TYPE = "5ea837cb93ab58c8"
PREFAB_TYPE = "c31c42df782f8935"
LOCAL = "51464e4c4f43414c"           # local reference marker: "{localId:016x}-" + LOCAL

MIRL_MESH = "62f1c992e6988ecd-6c585840bce43548"
MIRL_SKELETON = "2741c1d20a16a385-ddf9004a1e7cab1d"
MIRL_SKIN = "494a28dc933cc976-d5dac0a8909dd683"
FOOTSTEPS = "36bd19be0caf4d37-8d30f44bdc970a8b"   # Audio/Footsteps.randomcontainer
DUST = "4d00aeb0291b8cde-7a7482cfb65a188c"                                  # Effects/Dust.qfvfx
RIBBON = "3e424429887fd119-6f71413b426a9d05"       # Materials/Ribbon.mat
AUDIO_RESOURCE = "e488f0f1f78ef149"
EFFECT_ASSET = "03dec13e5e095700"


def fnv1a(text):
    h = 0xCBF29CE484222325
    for byte in text.encode():
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def type_hash(name):
    return "%016x" % fnv1a(name)


def guid(name):
    """A stable asset id for a generated file, from its name."""
    digest = hashlib.sha256(("tarnholm-mirl-look/" + name).encode()).hexdigest()
    return digest[:16] + "-" + digest[16:32]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


def write_meta(path, type_name, settings=None):
    meta = {"assetId": guid(os.path.basename(path)), "type": type_name,
            "importer": {"type": type_name, "settings": settings or {}}}
    write(path + ".meta", json.dumps(meta, indent="\t") + "\n")
    return meta["assetId"]


def ref(pointee, asset_id):
    return {"_handle": True, "pointeeType": pointee, "assetId": asset_id}


def local(pointee, local_id):
    return ref(pointee, "%016x-%s" % (local_id, LOCAL))


# --- Shaders and materials ---------------------------------------------------------------------------

SHADERS = {
    "MirlBody.glsl": """// MirlBody: the mirl's coat. The "pattern" texture's red channel blends the two pattern colours
// ("pattern0" where it is 1, "pattern1" where it is 0). The sample mirl's mesh has no texture coordinates,
// so the pattern is laid over the model from its position, wrapping around it on the side planes.
#pragma quillfern_template surface
#pragma quillfern_default pattern0 1 1 1 1
#pragma quillfern_default pattern1 1 1 1 1
#pragma quillfern_default pattern white

layout(set = 1, binding = 0, scalar) uniform MirlBodyMaterial
{
    vec4 pattern0;
    vec4 pattern1;
} material;
layout(set = 1, binding = 1) uniform texture2D pattern;
layout(set = 1, binding = 2) uniform sampler patternSampler;

void QuillfernSurface(inout qfnSurface surface)
{
    vec2 around = vec2(surface.worldPosition.x + surface.worldPosition.z, surface.worldPosition.y) * 4.0;
    float share = textureLod(sampler2D(pattern, patternSampler), around, 0.0).r;
    surface.baseColor = vec4(mix(material.pattern1, material.pattern0, share).rgb, 1.0);
}
""",
    "MirlEyes.glsl": """// MirlEyes: the iris in "eyesColor" where the "baseMap" pupil texture is light, the pupil in "color"
// where it is dark; "eyeSize" widens the pupil.
#pragma quillfern_template surface
#pragma quillfern_default eyesColor 1 1 1 1
#pragma quillfern_default color 0 0 0 1
#pragma quillfern_default eyeSize 1
#pragma quillfern_default baseMap white

layout(set = 1, binding = 0, scalar) uniform MirlEyesMaterial
{
    vec4 eyesColor;
    vec4 color;
    float eyeSize;
} material;
layout(set = 1, binding = 1) uniform texture2D baseMap;
layout(set = 1, binding = 2) uniform sampler baseMapSampler;

void QuillfernSurface(inout qfnSurface surface)
{
    vec2 uv = (surface.uv - 0.5) / max(material.eyeSize, 0.1) + 0.5;
    float iris = texture(sampler2D(baseMap, baseMapSampler), uv).r;
    surface.baseColor = vec4(mix(material.color.rgb, material.eyesColor.rgb, iris), 1.0);
}
""",
    "MirlPart.glsl": """// MirlPart: a mane, back, tail or wing part in up to six colours, banded along its length (uv.y).
#pragma quillfern_template surface
#pragma quillfern_default color0 1 1 1 1
#pragma quillfern_default color1 1 1 1 1
#pragma quillfern_default color2 1 1 1 1
#pragma quillfern_default color3 1 1 1 1
#pragma quillfern_default color4 1 1 1 1
#pragma quillfern_default color5 1 1 1 1

layout(set = 1, binding = 0, scalar) uniform MirlPartMaterial
{
    vec4 color0;
    vec4 color1;
    vec4 color2;
    vec4 color3;
    vec4 color4;
    vec4 color5;
} material;

void QuillfernSurface(inout qfnSurface surface)
{
    vec4 bands[6] = vec4[6](material.color0, material.color1, material.color2, material.color3, material.color4,
                            material.color5);
    int band = clamp(int(surface.uv.y * 6.0), 0, 5);
    surface.baseColor = vec4(bands[band].rgb, 1.0);
}
""",
    "MirlGlow.glsl": """// MirlGlow: the horn's magic glow, "baseColor" lit plus "emissionColor" glowing.
#pragma quillfern_template surface
#pragma quillfern_default baseColor 1 1 1 1
#pragma quillfern_default emissionColor 0 0 0

layout(set = 1, binding = 0, scalar) uniform MirlGlowMaterial
{
    vec4 baseColor;
    vec3 emissionColor;
} material;

void QuillfernSurface(inout qfnSurface surface)
{
    surface.baseColor = material.baseColor;
    surface.emission = max(material.emissionColor, vec3(0.0));
}
""",
}

MATERIALS = {  # name: shader, properties
    "MirlBody.mat": ("MirlBody.glsl", {"pattern0": [1, 1, 1, 1], "pattern1": [1, 1, 1, 1]}),
    "MirlEyes.mat": ("MirlEyes.glsl", {"eyesColor": [0.3, 0.6, 0.9, 1], "color": [0.05, 0.05, 0.1, 1]}),
    "MirlPart.mat": ("MirlPart.glsl", {}),
    "MirlWings.mat": ("MirlPart.glsl", {}),
    "MirlGlow.mat": ("MirlGlow.glsl", {"emissionColor": [0, 0, 0]}),
}

# --- Textures (16 x 16 RGBA PNG) ----------------------------------------------------------------------


def png(pixels, size=16):
    raw = b"".join(b"\0" + bytes(v for x in range(size) for v in pixels(x, y)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def disc(radius, inside, outside):
    return lambda x, y: inside if (x - 7.5) ** 2 + (y - 7.5) ** 2 <= radius * radius else outside


TEXTURES = {
    "PupilRound.png": disc(4.0, (0, 0, 0, 255), (255, 255, 255, 255)),
    "PupilSlit.png": lambda x, y: (0, 0, 0, 255) if abs(x - 7.5) < 1.5 and abs(y - 7.5) < 6 else (255, 255, 255, 255),
    "PatternPlain.png": lambda x, y: (255, 255, 255, 255),
    "PatternStripes.png": lambda x, y: (255, 255, 255, 255) if (y // 3) % 2 == 0 else (0, 0, 0, 255),
    "PatternSpots.png": lambda x, y: (0, 0, 0, 255) if ((x % 8) - 3.5) ** 2 + ((y % 8) - 3.5) ** 2 < 5 else (255, 255, 255, 255),
    "DecalsFemale.png": lambda x, y: (235, 200, 220, 255) if y < 3 else (255, 255, 255, 255),
    "DecalsMale.png": lambda x, y: (200, 210, 235, 255) if y < 3 else (255, 255, 255, 255),
}

# --- Meshes ---------------------------------------------------------------------------------------------


def box(center, size, band_axis=1):
    """The 24 vertices and 36 indices of a box; uv.y runs along band_axis so MirlPart bands it."""
    cx, cy, cz = center
    hx, hy, hz = (s / 2 for s in size)
    positions, normals, uvs, indices = [], [], [], []
    for axis in range(3):
        for sign in (1, -1):
            normal = [0.0, 0.0, 0.0]
            normal[axis] = float(sign)
            u_axis, v_axis = [a for a in range(3) if a != axis]
            first = len(positions)
            for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = [0.0, 0.0, 0.0]
                p[axis] = sign
                p[u_axis] = du
                p[v_axis] = dv
                positions.append((cx + p[0] * hx, cy + p[1] * hy, cz + p[2] * hz))
                normals.append(tuple(normal))
                uvs.append(((du + 1) / 2, (p[band_axis] + 1) / 2))
            quad = [first, first + 1, first + 2, first, first + 2, first + 3]
            indices += quad
    return positions, normals, uvs, indices


def merge(*parts):
    positions, normals, uvs, indices = [], [], [], []
    for p, n, u, i in parts:
        base = len(positions)
        positions += p
        normals += n
        uvs += u
        indices += [base + k for k in i]
    # Wind every triangle counter-clockwise seen from outside (the normal's side).
    for t in range(0, len(indices), 3):
        a, b, c = (positions[k] for k in indices[t:t + 3])
        e1 = [b[k] - a[k] for k in range(3)]
        e2 = [c[k] - a[k] for k in range(3)]
        cross = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
        n = normals[indices[t]]
        if sum(cross[k] * n[k] for k in range(3)) < 0:
            indices[t + 1], indices[t + 2] = indices[t + 2], indices[t + 1]
    return positions, normals, uvs, indices


def gltf(name, mesh):
    positions, normals, uvs, indices = mesh
    blobs = [b"".join(struct.pack("<3f", *p) for p in positions), b"".join(struct.pack("<3f", *n) for n in normals),
             b"".join(struct.pack("<2f", *u) for u in uvs), b"".join(struct.pack("<H", i) for i in indices)]
    data, views = b"", []
    for blob in blobs:
        views.append({"buffer": 0, "byteOffset": len(data), "byteLength": len(blob)})
        data += blob + b"\0" * (-len(blob) % 4)
    f32 = [[struct.unpack("<f", struct.pack("<f", x))[0] for x in p] for p in positions]
    count = len(positions)
    return {
        "asset": {"version": "2.0", "generator": "Tools/Scripts/generate-mirl-content.py"},
        "scene": 0, "scenes": [{"name": name, "nodes": [0]}], "nodes": [{"name": name, "mesh": 0}],
        "meshes": [{"name": name, "primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2},
                                                   "indices": 3}]}],
        "buffers": [{"byteLength": len(data), "uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode()}],
        "bufferViews": views,
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": count, "type": "VEC3",
             "min": [min(p[k] for p in f32) for k in range(3)], "max": [max(p[k] for p in f32) for k in range(3)]},
            {"bufferView": 1, "componentType": 5126, "count": count, "type": "VEC3"},
            {"bufferView": 2, "componentType": 5126, "count": count, "type": "VEC2"},
            {"bufferView": 3, "componentType": 5123, "count": len(indices), "type": "SCALAR"},
        ],
    }


MESHES = {
    "Horn.gltf": merge(box((0, 0.06, 0), (0.04, 0.12, 0.04)), box((0, 0.14, 0), (0.02, 0.06, 0.02))),
    "HornGlow.gltf": merge(box((0, 0.19, 0), (0.035, 0.035, 0.035))),
    "Eyes.gltf": merge(box((0.05, 0, 0), (0.01, 0.05, 0.05)), box((-0.05, 0, 0), (0.01, 0.05, 0.05))),
    "Teeth.gltf": merge(box((0.02, 0, 0), (0.01, 0.03, 0.01)), box((-0.02, 0, 0), (0.01, 0.03, 0.01))),
    "WingBat.gltf": merge(box((0.15, 0, 0), (0.3, 0.01, 0.18), band_axis=0)),
    "WingFeather.gltf": merge(box((0.12, 0, 0), (0.24, 0.02, 0.12), band_axis=0),
                              box((0.22, 0, -0.05), (0.08, 0.02, 0.12), band_axis=0)),
    "TailShort.gltf": merge(box((0, 0, -0.08), (0.06, 0.06, 0.16), band_axis=2)),
    "TailLong.gltf": merge(box((0, -0.02, -0.1), (0.05, 0.05, 0.2), band_axis=2),
                           box((0, -0.06, -0.22), (0.07, 0.07, 0.1), band_axis=2)),
    "ManeCrest.gltf": merge(box((0, 0.06, -0.02), (0.03, 0.12, 0.18))),
    "ManeShag.gltf": merge(box((0.03, 0.04, -0.02), (0.03, 0.1, 0.2)), box((-0.03, 0.04, -0.02), (0.03, 0.1, 0.2))),
    "BackSaddle.gltf": merge(box((0, -0.18, -0.15), (0.2, 0.03, 0.16), band_axis=0)),
}

# --- Prefabs --------------------------------------------------------------------------------------------


class Prefab:
    def __init__(self, name):
        self.name = name
        self.rows = []
        self.next_id = 1

    def take(self):
        self.next_id += 1
        return self.next_id - 1

    def obj(self, name, parent=0, position=None, rotation=None, active=True):
        row_id = self.take()
        fields = {"_type": "SceneObject", "name": name}
        if position:
            fields["_localPosition"] = list(position)
        if rotation:
            fields["_localRotation"] = list(rotation)
        if not active:
            fields["_activeSelf"] = False
        self.rows.append({"id": row_id, "parent": parent, "type": SCENE_OBJECT, "fields": fields, "components": []})
        return row_id

    def comp(self, owner, type_name, fields):
        comp_id = self.take()
        row = next(r for r in self.rows if r["id"] == owner)
        row["components"].append({"id": comp_id, "type": type_hash(type_name), "fields": dict({"_type": type_name}, **fields)})
        return comp_id

    def mesh(self, owner, mesh_file, material_file):
        return self.comp(owner, "MeshRenderer", {"_mesh": ref(MESH_TYPE, ids[mesh_file]),
                                                 "_materials": [ref(MATERIAL_TYPE, ids[material_file])]})

    def text(self):
        doc = {"_type": "Prefab", "formatVersion": 1, "engineHash": "0000000000000000", "name": self.name,
               "nextLocalId": self.next_id, "prefab": {"base": "0000000000000000-0000000000000000", "overrides": {}},
               "objects": self.rows}
        return json.dumps(doc, indent="\t") + "\n"


def part_prefab(name, mesh_file, spring=None):
    """A part: root -> "Base" -> "Bone" (the tail's first bone) carrying the mesh."""
    prefab = Prefab(name)
    root = prefab.obj(name)
    base = prefab.obj("Base", root)
    bone = prefab.obj("Bone", base)
    prefab.mesh(bone, mesh_file, "MirlPart.mat")
    if spring:
        prefab.comp(root, "SpringBone", {"_rootBone": "Bone", "_stiffness": spring[0], "_damping": spring[1],
                                         "_gravity": [0, -3, 0], "_gust": [0.4, 0, 0.3]})
    return prefab


def quat_x(degrees):
    half = math.radians(degrees) / 2
    return (round(math.sin(half), 7), 0.0, 0.0, round(math.cos(half), 7))


def mirl_prefab():
    p = Prefab("Mirl")
    root = p.obj("Mirl")
    skeleton = p.comp(root, "Skeleton", {"_skeleton": ref("ecc700c22df8ba2a", MIRL_SKELETON)})
    body = p.comp(root, "SkinnedMeshRenderer", {
        "_mesh": ref(MESH_TYPE, MIRL_MESH), "_materials": [ref(MATERIAL_TYPE, ids["MirlBody.mat"])],
        "_skin": ref("e72aac3ff771c0b8", MIRL_SKIN), "_skeleton": local("Skeleton", skeleton)})
    head = p.obj("HeadRoot", root, (0, 0.95, 0.04))
    eyes = p.obj("Eyes", head, (0, 0.02, 0.09))
    p.mesh(eyes, "Eyes.gltf", "MirlEyes.mat")
    horn = p.obj("Horn", head, (0, 0.1, 0.06), active=False)
    p.mesh(horn, "Horn.gltf", "MirlBody.mat")
    glow = p.obj("HornLight", horn)
    p.mesh(glow, "HornGlow.gltf", "MirlGlow.mat")
    p.comp(glow, "Light", {"_intensity": 0.6})
    teeth = p.obj("Teeth", head, (0, -0.05, 0.1), active=False)
    p.mesh(teeth, "Teeth.gltf", "MirlBody.mat")
    tongue = p.obj("Tongue", head, (0, -0.04, 0.08), active=False)
    tongue_shown = p.obj("TongueShown", head, (0, -0.06, 0.1))
    ear_r = p.obj("Ear.R", head, (-0.07, 0.12, 0))
    ear_l = p.obj("Ear.L", head, (0.07, 0.12, 0))
    wings_bat, wings_peg = [], []
    for side, sign in (("L", 1), ("R", -1)):
        bat = p.obj("WingBat." + side, root, (0.08 * sign, 0.75, 0), (0, 0, 0, 1) if sign > 0 else (0, 1, 0, 0), active=False)
        p.comp(bat, "SkinnedMeshRenderer", {"_mesh": ref(MESH_TYPE, ids["WingBat.gltf"]),
                                            "_materials": [ref(MATERIAL_TYPE, ids["MirlWings.mat"])]})
        wings_bat.append(bat)
        # Feathered wings scale through their grandparent ("WingRoot").
        wing_root = p.obj("WingRoot." + side, root, (0.08 * sign, 0.75, 0))
        mid = p.obj("WingMid." + side, wing_root, None, (0, 0, 0, 1) if sign > 0 else (0, 1, 0, 0))
        peg = p.obj("WingFeather." + side, mid, active=False)
        p.comp(peg, "SkinnedMeshRenderer", {"_mesh": ref(MESH_TYPE, ids["WingFeather.gltf"]),
                                            "_materials": [ref(MATERIAL_TYPE, ids["MirlWings.mat"])]})
        wings_peg.append(peg)
    tail_root = p.obj("TailRoot", root, (0, 0.45, -0.12))
    items = [p.obj("Scarf", head, (0, -0.1, 0), active=False), p.obj("Bell", head, (0, -0.14, 0.05), active=False)]
    stretches = []
    for part, name, position in ((2, "Leg.FR", (-0.08, 0.3, 0.12)), (3, "Leg.FL", (0.08, 0.3, 0.12)),
                                 (4, "Leg.FR.Low", (-0.08, 0.12, 0.12)), (5, "Leg.FL.Low", (0.08, 0.12, 0.12)),
                                 (6, "Leg.BR", (-0.08, 0.3, -0.12)), (7, "Leg.BL", (0.08, 0.3, -0.12)),
                                 (8, "Neck", (0, 0.75, 0.06)), (1, "Spine", (0, 0.6, 0))):
        stretch_root = p.obj(name, root, position)
        direction = p.obj(name + ".Direction", stretch_root, None, quat_x(90) if part in range(2, 8) else None)
        control = p.obj(name + ".Control", stretch_root)
        stretches.append({"part": part, "offset": 0, "maxValue": 0.1, "direction": local("SceneObject", direction),
                          "root": local("SceneObject", stretch_root), "control": local("SceneObject", control)})
    obj_refs = lambda rows: [local("SceneObject", r) for r in rows]
    prefab_refs = lambda names: [ref(PREFAB_TYPE, ids[n]) for n in names]
    texture_refs = lambda names: [ref(TEXTURE_TYPE, ids[n]) for n in names]
    custom = p.comp(root, "MirlCustomization", {
        "_body": local("SkinnedMeshRenderer", body),
        "_skeleton": local("Skeleton", skeleton),
        "_eyes": local("MeshRenderer", next(c["id"] for r in p.rows if r["id"] == eyes for c in r["components"])),
        "_horn": local("SceneObject", horn), "_hornLight": local("SceneObject", glow),
        "_teeth": local("SceneObject", teeth), "_tongue": local("SceneObject", tongue),
        "_tongueShown": local("SceneObject", tongue_shown),
        "_wingsBat": obj_refs(wings_bat), "_wingsPeg": obj_refs(wings_peg),
        "_earRight": local("SceneObject", ear_r), "_earLeft": local("SceneObject", ear_l),
        "_stretches": stretches,
        "_tailRoot": local("SceneObject", tail_root), "_headRoot": local("SceneObject", head),
        "_tails": prefab_refs(["TailShort.prefab", "TailLong.prefab"]),
        "_manes": prefab_refs(["ManeCrest.prefab", "ManeShag.prefab"]),
        "_backs": prefab_refs(["BackSaddle.prefab"]),
        "_itemObjects": obj_refs(items),
        "_pupils": texture_refs(["PupilRound.png", "PupilSlit.png"]),
        "_patterns": texture_refs(["PatternPlain.png", "PatternStripes.png", "PatternSpots.png"]),
        "_maleDecals": ref(TEXTURE_TYPE, ids["DecalsMale.png"]),
        "_femaleDecals": ref(TEXTURE_TYPE, ids["DecalsFemale.png"]),
        "_tailSitEulers": [[40, 0, 0], [55, 0, 0]],
        "_tailLieEulers": [[5, 30, 0], [0, 45, 0]],
    })
    neck = next(r["id"] for r in p.rows if r["fields"]["name"] == "Neck")
    neck_control = next(r["id"] for r in p.rows if r["fields"]["name"] == "Neck.Control")
    p.comp(root, "MirlPose", {"_customization": local("MirlCustomization", custom), "_skeleton": local("Skeleton", skeleton),
                              "_modelRoot": local("SceneObject", root), "_rootNeck": local("SceneObject", neck),
                              "_selfNeck": local("SceneObject", neck_control), "_rootHead": local("SceneObject", head),
                              "_selfHead": local("SceneObject", eyes)})
    # The character's effects: hoof and gallop footfalls, dust at the hooves, the trail and the horn's light.
    hooves = p.obj("Hooves", root)
    sources = [p.comp(hooves, "AudioSource", {"_resource": ref(AUDIO_RESOURCE, FOOTSTEPS), "_spatialBlend": 1})
               for _ in range(2)]
    dust = [p.comp(p.obj("Dust." + side, hooves, (0.08 * sign, 0, 0)), "VisualEffect", {"asset": ref(EFFECT_ASSET, DUST)})
            for side, sign in (("L", 1), ("R", -1))]
    trail = p.comp(p.obj("Trail", root, (0, 0.5, -0.15)), "TrailRenderer", {
        "time": 0.4, "emitting": False, "widthMultiplier": 0.08, "minVertexDistance": 0.02,
        "materials": [ref(MATERIAL_TYPE, RIBBON)], "castShadows": "Off"})
    p.comp(root, "MirlEffects", {
        "_customization": local("MirlCustomization", custom), "_hoof": local("AudioSource", sources[0]),
        "_gallop": local("AudioSource", sources[1]), "_hornLight": local("SceneObject", glow),
        "_trail": local("TrailRenderer", trail), "_dust": [local("VisualEffect", d) for d in dust],
        "_pitch": [1.0, 1.0, 1.1], "_volume": [0.0, 0.4, 0.6]})
    return p


ids = {}


def main():
    for name, text in SHADERS.items():
        write(os.path.join(OUT, name), text)
        ids[name] = write_meta(os.path.join(OUT, name), SHADER_TYPE)
    for name, (shader, properties) in MATERIALS.items():
        write(os.path.join(OUT, name), json.dumps({"shader": ids[shader], "properties": properties}, indent="\t") + "\n")
        ids[name] = write_meta(os.path.join(OUT, name), MATERIAL_TYPE)
    for name, pixels in TEXTURES.items():
        path = os.path.join(OUT, name)
        os.makedirs(OUT, exist_ok=True)
        with open(path, "wb") as out:
            out.write(png(pixels))
        ids[name] = write_meta(path, TEXTURE_TYPE, {"sRGB": True, "generateMips": True, "filter": "trilinear",
                                                     "addressMode": "repeat"})
    for name, mesh in MESHES.items():
        write(os.path.join(OUT, name), json.dumps(gltf(name[:-5], mesh), indent=1) + "\n")
        ids[name] = write_meta(os.path.join(OUT, name), MESH_TYPE)
    parts = [part_prefab("TailShort", "TailShort.gltf", (0.1, 0.1)), part_prefab("TailLong", "TailLong.gltf", (0.08, 0.12)),
             part_prefab("ManeCrest", "ManeCrest.gltf"), part_prefab("ManeShag", "ManeShag.gltf"),
             part_prefab("BackSaddle", "BackSaddle.gltf")]
    for prefab in parts:
        name = prefab.name + ".prefab"
        ids[name] = guid(name)
    for prefab in parts + [mirl_prefab()]:
        # The model itself sits with the game's other prefabs; its pieces stay beside their meshes.
        folder = os.path.join(ROOT, "Prefabs") if prefab.name == "Mirl" else OUT
        path = os.path.join(folder, prefab.name + ".prefab")
        write(path, prefab.text())
        write_meta(path, PREFAB_TYPE)


if __name__ == "__main__":
    main()
