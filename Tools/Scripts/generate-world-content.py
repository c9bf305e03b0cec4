#!/usr/bin/env python3
"""Writes the game's collision worlds ("THCW" version 1, little-endian):
  Content/Assets/World/World.collision   the sample world: a flat heightfield under the 20 x 20 ground of
                                         World.scene with a hole in its south-west corner, four invisible walls
                                         around its edge (capsule and camera layers), so a player spawned above
                                         it lands and stays on it, and a camera-only pane;
  Source/Player/Tests/Fixtures/Steps.collision    a floor (layers 1 and 2) with a 0.1 step, a ledge whose top
                                         slopes at 60 degrees, a wall and a camera-only pane;
  Source/Player/Tests/Fixtures/Terrain.collision  a hilly heightfield with a hole in its mask.
The fixtures feed the qfgametool checks and seed the collision fuzz target. Run from anywhere; the files it
writes are committed."""
import math
import os
import struct

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def heightfield(origin, size, resolution, height_scale, heights, mask_resolution=0, mask=b""):
    assert len(heights) == resolution * resolution and len(mask) == mask_resolution * mask_resolution
    out = struct.pack("<3ffIfI", *origin, size, resolution, height_scale, mask_resolution)
    out += struct.pack("<%dH" % len(heights), *heights)
    return out + bytes(mask)


def triangle(a, b, c, layer):
    return struct.pack("<9fB", *a, *b, *c, layer)


def quad(a, b, c, d, layer):
    """Two triangles a-b-c and a-c-d; counter-clockwise seen from the side the normal points to."""
    return [triangle(a, b, c, layer), triangle(a, c, d, layer)]


def world(heightfields, triangles):
    return b"THCW" + struct.pack("<III", 1, len(heightfields), len(triangles)) + b"".join(heightfields) + b"".join(triangles)


def write(relative, data):
    path = os.path.join(ROOT, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes)" % (relative, len(data)))


def sample_world():
    # The ground's 4 x 4 hole mask leaves out its south-west corner (x and z from -10 to -5), far from the
    # spawn point at the origin.
    mask_r = 4
    mask = [1] * (mask_r * mask_r)
    mask[0] = 0
    ground = heightfield((-10.0, 0.0, -10.0), 20.0, 21, 0.01, [0] * (21 * 21), mask_r, mask)
    walls = []
    h = 3.0
    for (x0, z0, x1, z1) in [(-10, -10, 10, -10), (10, -10, 10, 10), (10, 10, -10, 10), (-10, 10, -10, -10)]:
        # Each faces the inside of the ground (layers 1 and 4: the capsule and the camera).
        walls += quad((x0, 0.0, z0), (x1, 0.0, z1), (x1, h, z1), (x0, h, z0), 5)
    # A pane that stops only the camera (layer 4) at z = 8 between x = 4 and 8, facing the origin.
    walls += quad((8, 0.0, 8), (4, 0.0, 8), (4, h, 8), (8, h, 8), 4)
    return world([ground], walls)


def steps_fixture():
    tris = quad((-10, 0, -10), (-10, 0, 10), (10, 0, 10), (10, 0, -10), 3)
    # A 0.1 step from x = 2 on, with its riser.
    tris += quad((2, 0.1, -2), (2, 0.1, 2), (4, 0.1, 2), (4, 0.1, -2), 3)
    tris += quad((2, 0, -2), (2, 0.1, -2), (2, 0.1, 2), (2, 0, 2), 1)
    # A ledge at x = -2 whose top rises at 60 degrees away from the origin.
    rise = 0.1 + 0.5 * math.tan(math.radians(60))
    tris += quad((-2, 0.1, 2), (-2, 0.1, -2), (-2.5, rise, -2), (-2.5, rise, 2), 3)
    tris += quad((-2, 0, 2), (-2, 0.1, 2), (-2, 0.1, -2), (-2, 0, -2), 1)
    # A wall across +z at z = 5 facing the origin, and a camera-only pane at z = -5.
    tris += quad((-3, 0, 5), (-3, 3, 5), (3, 3, 5), (3, 0, 5), 1)
    tris += quad((3, 0, -5), (3, 3, -5), (-3, 3, -5), (-3, 0, -5), 4)
    return world([], tris)


def terrain_fixture():
    r = 17
    heights = []
    for i in range(r):
        for k in range(r):
            heights.append(int(400 + 300 * math.sin(k * 0.4) * math.cos(i * 0.3)))
    mask_r = 4
    mask = [1] * (mask_r * mask_r)
    mask[1 * mask_r + 2] = 0  # one hole, rows along z
    return world([heightfield((-8.0, -2.0, -8.0), 16.0, r, 0.005, heights, mask_r, mask)],
                 [triangle((-1, 0, 20), (0, 1, 20), (1, 0, 20), 1)])


if __name__ == "__main__":
    write("Content/Assets/World/World.collision", sample_world())
    write("Source/Player/Tests/Fixtures/Steps.collision", steps_fixture())
    write("Source/Player/Tests/Fixtures/Terrain.collision", terrain_fixture())
