#!/usr/bin/env python3
"""Writes the boot scene's sample effects from readable programs:

- Assets/Effects/LanternSparks.qfvfx: warm sparks thrown up and out of the lantern's top, falling under gravity
  with a little air drag and cooling from yellow-orange to a dim red as they fade (CPU-simulated).
- Assets/Effects/Dust.qfvfx: pale motes drifting slowly through a box over the plinth, carried by a curl-noise
  field, fading in and out over their lives (GPU-simulated; its kernels are written from the programs).

Both draw with Effects/Shaders/Billboard.glsl, which reads the first eight particle floats: position (3), size
(1) and colour (4). Particle programs are straight-line lists of typed instructions whose operands are
instruction numbers; the small builder below hands out those numbers so the programs stay readable.

Usage: generate-effect-content.py [CONTENT_DIR]   (default: the repository's Content folder)
"""
import json
import math
import os
import struct
import sys


def bits(value):
    return "0x%08x" % struct.unpack("<I", struct.pack("<f", value))[0]


class Program:
    def __init__(self):
        self.lines = []

    def emit(self, line):
        self.lines.append(line)
        return len(self.lines) - 1

    def const(self, *values):
        return self.emit("const %d %s" % (len(values), " ".join(bits(v) for v in values)))

    def input(self, width, name):
        return self.emit("input %d %s" % (width, name))

    def op(self, name, width, *operands, payload=0):
        return self.emit("%s %d %d %s" % (name, width, payload, " ".join(str(o) for o in operands)))

    def roots(self, *values):
        for value in values:
            self.lines.append("root %d" % value)
        return self.lines


# The layout the billboard shader reads first, then what each effect keeps for itself.
ATTRIBUTES = [
    {"name": "position", "offset": 0, "width": 3},
    {"name": "size", "offset": 3, "width": 1},
    {"name": "color", "offset": 4, "width": 4},
    {"name": "velocity", "offset": 8, "width": 3},
    {"name": "age", "offset": 11, "width": 1},
    {"name": "lifetime", "offset": 12, "width": 1},
    # Kept so `qfeffect agree` can pair the particles of the two sides.
    {"name": "particleId", "offset": 13, "width": 1},
]
PARTICLE_FLOATS = 14


def bounds(center, size, padding):
    p = Program()
    return p.roots(p.const(*center), p.const(*size), p.const(*padding))


def burst(count, time):
    p = Program()
    return p.roots(p.const(count), p.const(time))


def randoms(p, count, first_salt):
    """count random numbers in [0, 1) from the particle's key, each with its own salt."""
    key = p.input(1, "RandomKey/Particle")
    zero = p.const(0.0)
    return [p.op("random", 1, key, zero, payload=first_salt + i) for i in range(count)]


# Sparks ----------------------------------------------------------------------------------------------------
SPARK_HOT = (4.0, 2.2, 0.5)   # yellow-orange, bright enough to bloom a little
SPARK_COOL = (1.2, 0.25, 0.04)  # a dim red ember


def spark_initialize():
    p = Program()
    r = randoms(p, 6, 1)
    one = p.const(1.0)
    zero = p.const(0.0)
    # Thrown out at a random heading, 0.3..0.8 m/s sideways and 1.4..2.6 m/s up, from a 5 cm disc.
    angle = p.op("mul", 1, r[0], p.const(2.0 * math.pi))
    c, s = p.op("cos", 1, angle), p.op("sin", 1, angle)
    sideways = p.op("add", 1, p.const(0.3), p.op("mul", 1, r[1], p.const(0.5)))
    upward = p.op("add", 1, p.const(1.4), p.op("mul", 1, r[2], p.const(1.2)))
    velocity = p.op("construct", 3, p.op("mul", 1, c, sideways), upward, p.op("mul", 1, s, sideways))
    radius = p.op("mul", 1, r[3], p.const(0.05))
    position = p.op("construct", 3, p.op("mul", 1, c, radius), zero, p.op("mul", 1, s, radius))
    size = p.op("add", 1, p.const(0.035), p.op("mul", 1, r[4], p.const(0.025)))
    color = p.op("construct", 4, p.const(*SPARK_HOT), one)
    lifetime = p.op("add", 1, p.const(0.8), p.op("mul", 1, r[5], p.const(0.7)))
    # Then the particle's bounding sphere, for the measured bounds.
    return p.roots(one, position, size, color, velocity, zero, lifetime, p.input(1, "Attribute/particleId"), position, size)


def spark_update():
    p = Program()
    dt = p.input(1, "SmoothDeltaTime")
    position = p.input(3, "Attribute/position")
    size = p.input(1, "Attribute/size")
    velocity = p.input(3, "Attribute/velocity")
    age = p.input(1, "Attribute/age")
    lifetime = p.input(1, "Attribute/lifetime")
    # Gravity, then air drag (1.2 per second), then the move.
    fallen = p.op("add", 3, velocity, p.op("mul", 3, p.const(0.0, -4.0, 0.0), dt))
    drag = p.op("saturate", 1, p.op("sub", 1, p.const(1.0), p.op("mul", 1, dt, p.const(1.2))))
    velocity2 = p.op("mul", 3, fallen, drag)
    position2 = p.op("add", 3, position, p.op("mul", 3, velocity2, dt))
    age2 = p.op("add", 1, age, dt)
    alive = p.op("less", 1, age2, lifetime)
    # Cooling and fading with the share of the life spent.
    t = p.op("saturate", 1, p.op("div", 1, age2, lifetime))
    fade = p.op("sub", 1, p.const(1.0), t)
    rgb = p.op("mul", 3, p.op("lerp", 3, p.const(*SPARK_HOT), p.const(*SPARK_COOL), t), fade)
    color = p.op("construct", 4, rgb, fade)
    return p.roots(alive, position2, size, color, velocity2, age2, lifetime, p.input(1, "Attribute/particleId"), position2,
                   size)


def sparks():
    return {
        # Measured bounds need the simulation to run while no view sees it (64 CPU sparks cost little).
        "cullSimulation": False,
        "properties": [{"name": "Rate", "programName": "rate", "kind": "Float", "width": 1, "defaultValue": [28]}],
        "spawners": [{
            "blocks": [{"kind": "Rate", "program": ["input 1 rate", "root 0"]}],
            "startEvents": ["OnPlay"],
            "stopEvents": ["OnStop"],
        }],
        "systems": [{
            "name": "Sparks",
            "capacity": 64,
            "particleFloats": PARTICLE_FLOATS,
            "simulatedOnCpu": True,
            "attributes": ATTRIBUTES,
            "initializeProgram": spark_initialize(),
            "updateProgram": spark_update(),
            "outputs": [{"shader": "Shaders/Billboard.glsl", "verticesPerParticle": 6}],
            "spawnerIndices": [0],
            # Measured from the sparks alive (each a sphere of its sprite's radius), padded by 5 cm; the
            # program's box (up to 0.9 m above the lantern's top, 1.3 m out, 1 m down) stands in until then.
            "boundsMode": "Automatic",
            "measuresBounds": True,
            "initializeSphereRoot": 8,
            "updateSphereRoot": 8,
            "boundsProgram": bounds((0.0, 0.0, 0.0), (2.6, 2.0, 2.6), (0.05, 0.05, 0.05)),
        }],
    }


# Dust ------------------------------------------------------------------------------------------------------
DUST_COLOR = (0.9, 0.88, 0.8)  # pale, a little warm
DUST_BRIGHTNESS = 0.55
DUST_BOX = (1.6, 1.2, 1.6)      # x and z centred on the object, y from it upwards


def dust_initialize():
    p = Program()
    r = randoms(p, 6, 11)
    zero = p.const(0.0)
    half = p.const(0.5)
    x = p.op("mul", 1, p.op("sub", 1, r[0], half), p.const(DUST_BOX[0]))
    y = p.op("mul", 1, r[1], p.const(DUST_BOX[1]))
    z = p.op("mul", 1, p.op("sub", 1, r[2], half), p.const(DUST_BOX[2]))
    position = p.op("construct", 3, x, y, z)
    size = p.op("add", 1, p.const(0.04), p.op("mul", 1, r[3], p.const(0.04)))
    # Born invisible: the update fades each mote in.
    color = p.op("construct", 4, p.const(0.0, 0.0, 0.0), zero)
    # A slow rise of 2..5 cm/s under the noise's swirl.
    velocity = p.op("construct", 3, zero, p.op("add", 1, p.const(0.02), p.op("mul", 1, r[4], p.const(0.03))), zero)
    lifetime = p.op("add", 1, p.const(4.0), p.op("mul", 1, r[5], p.const(3.0)))
    return p.roots(p.const(1.0), position, size, color, velocity, zero, lifetime, p.input(1, "Attribute/particleId"))


def dust_update():
    p = Program()
    dt = p.input(1, "SmoothDeltaTime")
    position = p.input(3, "Attribute/position")
    size = p.input(1, "Attribute/size")
    velocity = p.input(3, "Attribute/velocity")
    age = p.input(1, "Attribute/age")
    lifetime = p.input(1, "Attribute/lifetime")
    # A divergence-free swirl (curl of gradient noise, two octaves, 0.9 per metre), 12 cm/s at most.
    swirl = p.op("curlnoise", 3, position, p.const(0.9, 0.5, 2.0), p.const(2.0), payload=1)
    drift = p.op("add", 3, velocity, p.op("mul", 3, swirl, p.const(0.12)))
    position2 = p.op("add", 3, position, p.op("mul", 3, drift, dt))
    age2 = p.op("add", 1, age, dt)
    alive = p.op("less", 1, age2, lifetime)
    # In over the first fifth of the life, out over the last third.
    t = p.op("div", 1, age2, lifetime)
    fade_in = p.op("saturate", 1, p.op("mul", 1, t, p.const(5.0)))
    fade_out = p.op("saturate", 1, p.op("mul", 1, p.op("sub", 1, p.const(1.0), t), p.const(3.0)))
    fade = p.op("mul", 1, fade_in, fade_out)
    rgb = p.op("mul", 3, p.const(*(c * DUST_BRIGHTNESS for c in DUST_COLOR)), fade)
    color = p.op("construct", 4, rgb, p.op("mul", 1, fade, p.const(0.6)))
    return p.roots(alive, position2, size, color, velocity, age2, lifetime, p.input(1, "Attribute/particleId"))


def dust():
    return {
        "cullSimulation": True,
        "properties": [{"name": "Rate", "programName": "rate", "kind": "Float", "width": 1, "defaultValue": [12]}],
        "spawners": [{
            "blocks": [
                # A first handful at once, so the air over the plinth isn't empty while the rate fills it.
                {"kind": "Burst", "program": burst(30.0, 0.0)},
                {"kind": "Rate", "program": ["input 1 rate", "root 0"]},
            ],
            "startEvents": ["OnPlay"],
            "stopEvents": ["OnStop"],
        }],
        "systems": [{
            "name": "Dust",
            "capacity": 96,
            "particleFloats": PARTICLE_FLOATS,
            "attributes": ATTRIBUTES,
            "initializeProgram": dust_initialize(),
            "updateProgram": dust_update(),
            "outputs": [{"shader": "Shaders/Billboard.glsl", "verticesPerParticle": 6}],
            "spawnerIndices": [0],
            # The spawn box, with room for the swirl and the rise over a life.
            "boundsProgram": bounds((0.0, DUST_BOX[1] * 0.5, 0.0), DUST_BOX, (0.4, 0.5, 0.4)),
        }],
    }


def dump(value, indent=""):
    """JSON with lists of plain values on as few lines as fit in 110 columns, objects of them on one line."""
    inner = indent + "  "
    if isinstance(value, list) and all(not isinstance(v, (list, dict)) for v in value):
        items = [json.dumps(v) for v in value]
        if len(indent) + 2 + sum(len(i) + 2 for i in items) <= 110:
            return "[" + ", ".join(items) + "]"
        lines, line = [], ""
        for item in items:
            if line and len(inner) + len(line) + len(item) + 2 > 110:
                lines.append(line.rstrip())
                line = ""
            line += item + ", "
        lines.append(line.rstrip(", "))
        return "[\n" + "".join(inner + l + "\n" for l in lines) + indent + "]"
    if isinstance(value, dict):
        flat = "{" + ", ".join("%s: %s" % (json.dumps(k), dump(v, inner)) for k, v in value.items()) + "}"
        if "\n" not in flat and len(indent) + len(flat) <= 110:
            return flat
        return "{\n" + ",\n".join(inner + "%s: %s" % (json.dumps(k), dump(v, inner)) for k, v in value.items()) + \
            "\n" + indent + "}"
    if isinstance(value, list):
        return "[\n" + ",\n".join(inner + dump(v, inner) for v in value) + "\n" + indent + "]"
    return json.dumps(value)


def write(path, effect):
    with open(path, "w") as out:
        out.write(dump(effect) + "\n")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "Content")
    folder = os.path.join(root, "Assets", "Effects")
    write(os.path.join(folder, "LanternSparks.qfvfx"), sparks())
    write(os.path.join(folder, "Dust.qfvfx"), dust())


if __name__ == "__main__":
    main()
