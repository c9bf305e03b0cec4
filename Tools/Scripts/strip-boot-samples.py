#!/usr/bin/env python3
"""Leaves the engine's samples out of a copy of the boot scene: only the game's own objects (the world loader,
the game client, the notices and the load screen, with their children) and the camera, sun and environment stay.
The samples (showcase panels, props, the glowing block) stay loaded under the game's scenes and would cover what
a capture check looks at.

Usage: strip-boot-samples.py BOOT_SCENE   (rewritten in place)
"""
import json
import sys

KEEP = {"Main Camera", "Sun", "Environment", "World Loader", "GameClient", "Notices", "LoadScreen"}


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    try:
        scene = json.load(open(sys.argv[1]))
        kept = set()
        for o in scene["objects"]:  # parents come before their children
            if o.get("fields", {}).get("name") in KEEP or o.get("parent") in kept:
                kept.add(o["id"])
        scene["objects"] = [o for o in scene["objects"] if o["id"] in kept]
        json.dump(scene, open(sys.argv[1], "w"), indent="\t")
    except (OSError, ValueError, KeyError, TypeError) as error:
        print(f"strip-boot-samples: '{sys.argv[1]}': {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
