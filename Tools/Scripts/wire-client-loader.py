#!/usr/bin/env python3
"""Points the boot scene's GameClient at the scene's WorldLoader (its `_loader` field), so that the server's
"sys|LoadScene:World" loads the world scenes in a check's copy of the sample content. With --port N the
client connects to 127.0.0.1:N for the stream and N + 1 for datagrams instead of the default ports, so that
a check's fake game server needs no fixed port.

Usage: wire-client-loader.py SCENE_FILE [--port N]
"""
import json, sys

def components(node):
    if isinstance(node, dict):
        if "components" in node:
            for component in node["components"]:
                yield component
        for value in node.values():
            yield from components(value)
    elif isinstance(node, list):
        for value in node:
            yield from components(value)

path = sys.argv[1]
port = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--port" else 0
scene = json.load(open(path))
found = {c["fields"].get("_type"): c for c in components(scene) if isinstance(c.get("fields"), dict)}
if "GameClient" not in found or "WorldLoader" not in found:
    sys.exit("wire-client-loader: the scene has no GameClient or no WorldLoader")
found["GameClient"]["fields"]["_loader"] = {"_handle": True, "pointeeType": "Component",
                                           "assetId": "%016x-51464e4c4f43414c" % found["WorldLoader"]["id"]}
if port:
    found["GameClient"]["fields"].update({"_host": "127.0.0.1", "_tcpPort": port, "_udpPort": port + 1})
with open(path, "w") as out:
    json.dump(scene, out, indent="\t")
