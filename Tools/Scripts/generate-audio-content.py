#!/usr/bin/env python3
"""Writes the test clips of Content/Assets/Audio: 'Sine220' (mono, 48000 Hz, 2 s, 220 Hz at amplitude 0.5,
PCM), 'Sine440' (the same at 440 Hz), 'Tone1k' (stereo, 48000 Hz, 8 s, 1 kHz at amplitude 0.5, QOA,
streamed) and 'Blip220', 'Blip330', 'Blip440' (mono, 0.2 s, amplitude 0.5, PCM); then the containers over
them: 'Blips.randomcontainer' (the three blips in order, a pulse every 0.5 s, 4 triggers) and
'Music.interactivecontainer' (looping clips "A" = Sine220 and "B" = Sine440 at 120 bpm, 4 beats a bar, A to
B at the next bar without a fade) and 'Footsteps.randomcontainer' (the clips Step1..3, which this script
does not write, shuffled, a pulse every 0.4 s, 3 triggers: each step once). 16-bit WAV sources; the .meta sidecars are written only when missing,
so their asset ids stay (the containers' own sidecars come from the first import)."""
import json, math, os, struct, sys, uuid

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Content", "Assets", "Audio")
CLIP_TYPE = "7a64fabec53640f7"


def write_wav(path, channels, rate, seconds, hz, amplitude):
    frames = int(rate * seconds)
    data = bytearray()
    for i in range(frames):
        value = int(round(amplitude * math.sin(2.0 * math.pi * hz * i / rate) * 32767.0))
        data += struct.pack("<h", value) * channels
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def write_meta(path, compression, load):
    if os.path.exists(path):
        return
    ident = uuid.uuid4().hex
    meta = {"assetId": ident[:16] + "-" + ident[16:], "type": CLIP_TYPE,
            "importer": {"type": CLIP_TYPE, "settings": {"compressionFormat": compression, "loadType": load}}}
    with open(path, "w") as f:
        f.write(json.dumps(meta, indent="\t"))


def asset_id(path):
    with open(path) as f:
        return json.load(f)["assetId"]


def resource(root, name):
    return {"_handle": True, "pointeeType": "AudioResource", "assetId": asset_id(os.path.join(root, name + ".wav.meta"))}


def write_json(path, document):
    with open(path, "w") as f:
        f.write(json.dumps(document, indent="\t") + "\n")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else ROOT
    write_wav(os.path.join(root, "Sine220.wav"), 1, 48000, 2.0, 220.0, 0.5)
    write_meta(os.path.join(root, "Sine220.wav.meta"), "PCM", "DecompressOnLoad")
    write_wav(os.path.join(root, "Tone1k.wav"), 2, 48000, 8.0, 1000.0, 0.5)
    write_meta(os.path.join(root, "Tone1k.wav.meta"), "QOA", "Streaming")
    write_wav(os.path.join(root, "Sine440.wav"), 1, 48000, 2.0, 440.0, 0.5)
    write_meta(os.path.join(root, "Sine440.wav.meta"), "PCM", "DecompressOnLoad")
    for hz in (220, 330, 440):
        write_wav(os.path.join(root, "Blip%d.wav" % hz), 1, 48000, 0.2, float(hz), 0.5)
        write_meta(os.path.join(root, "Blip%d.wav.meta" % hz), "PCM", "DecompressOnLoad")
    write_json(os.path.join(root, "Blips.randomcontainer"), {
        "elements": [{"resource": resource(root, "Blip%d" % hz), "enabled": True, "volume": 1} for hz in (220, 330, 440)],
        "triggerMode": "Automatic", "playbackMode": "Sequential", "automaticTriggerMode": "Pulse",
        "automaticTriggerTime": 0.5, "loopMode": "Clips", "loopCount": 4})
    write_json(os.path.join(root, "Footsteps.randomcontainer"), {
        "elements": [{"resource": resource(root, "Step%d" % n), "enabled": True, "volume": 1} for n in (1, 2, 3)],
        "triggerMode": "Automatic", "playbackMode": "Shuffle", "automaticTriggerMode": "Pulse",
        "automaticTriggerTime": 0.4, "loopMode": "Clips", "loopCount": 3})
    write_json(os.path.join(root, "Music.interactivecontainer"), {
        "beatsPerMinute": 120, "beatsPerBar": 4, "initialClip": "A",
        "clips": [{"name": "A", "resource": resource(root, "Sine220"), "loop": True},
                  {"name": "B", "resource": resource(root, "Sine440"), "loop": True}],
        "transitions": [{"fromClip": "A", "toClip": "B", "fromTime": "NextBar", "toTime": "Start", "fade": "Disabled",
                         "fadeBeats": 0}]})


if __name__ == "__main__":
    main()
