#!/usr/bin/env bash
# qfgametool look-render on the cooked sample content: the same look renders the same bytes; a red look's
# body and a blue one's show in their colours where the default look is white; a unicorn differs from an
# earth mirl of the same colours (the horn); bad arguments and a missing package fail cleanly.
# Usage: gametool-look-render-check.sh QFGAMETOOL QFCOOK CONTENT_DIR
set -euo pipefail
tool="$1"; cook="$2"; content="$3"
if [ -n "${QF_NO_VULKAN:-}" ]; then
  echo "gametool-look-render-check: skipped (QF_NO_VULKAN)"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "gametool-look-render-check: $*" >&2; exit 1; }

cp -r "$content" "$work/Content"
rm -rf "$work/Content/Library" "$work/Content/.assets.db"
"$cook" "$work/Content" "$work/content.qfpak" > /dev/null 2>&1 || fail "qfcook failed"
pk="$work/content.qfpak"

render() { # out, [look file]
  local args=(look-render --package "$pk" --out "$work/$1" --size 160x160)
  [ $# -gt 1 ] && args+=(--look "$2")
  "$tool" "${args[@]}" > /dev/null || fail "look-render $1 failed"
}
colour() { # r g b race -> a look file
  printf '{"BodyColor0":{"_r":%s,"_g":%s,"_b":%s},"BodyColor1":{"_r":%s,"_g":%s,"_b":%s},"Race":%s}' \
    "$1" "$2" "$3" "$1" "$2" "$3" "$4" > "$work/$5"
}
colour 0.9 0.1 0.1 0 red-earth.json
colour 0.9 0.1 0.1 1 red-unicorn.json
colour 0.1 0.2 0.9 0 blue-earth.json
render default-1.png
render default-2.png
render red-earth.png "$work/red-earth.json"
render red-unicorn.png "$work/red-unicorn.json"
render blue-earth.png "$work/blue-earth.json"
cmp -s "$work/default-1.png" "$work/default-2.png" || fail "the same look rendered different bytes"
cmp -s "$work/red-earth.png" "$work/red-unicorn.png" && fail "a unicorn rendered like an earth mirl"

python3 - "$work" <<'PY' || fail "the body colour doesn't show"
import struct, sys, zlib
def pixels(path):
    data = open(path, "rb").read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (2, 6), (depth, ctype)
            channels = 4 if ctype == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, out, stride = zlib.decompress(idat), [], width * channels
    prev = bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += [tuple(line[i:i + 3]) for i in range(0, stride, channels)]
        prev = line
    return out
work = sys.argv[1]
def count(name, test):
    return sum(1 for p in pixels(f"{work}/{name}") if test(*p))
reddish = lambda r, g, b: r > 90 and r > 2 * g + 20 and r > 2 * b + 20
bluish = lambda r, g, b: b > 90 and b > 2 * r + 20 and b > g + 20
counts = {"default red": count("default-1.png", reddish), "red": count("red-earth.png", reddish),
          "default blue": count("default-1.png", bluish), "blue": count("blue-earth.png", bluish)}
print(counts)
assert counts["red"] > 50 and counts["default red"] < 5, counts
assert counts["blue"] > 50 and counts["default blue"] < 5, counts
PY

set +e
"$tool" look-render --package "$pk" --out "$work/x.png" --size 0x10 2> /dev/null; [ $? -eq 2 ] || fail "a bad size wasn't a usage error"
"$tool" look-render --out "$work/x.png" 2> /dev/null; [ $? -eq 2 ] || fail "a missing package wasn't a usage error"
"$tool" look-render --package "$work/none.qfpak" --out "$work/x.png" 2> /dev/null; [ $? -eq 1 ] || fail "an unreadable package didn't fail"
set -e
echo "gametool-look-render-check: ok"
