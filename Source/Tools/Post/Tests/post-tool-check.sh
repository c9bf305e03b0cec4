#!/usr/bin/env bash
# qfpost against known answers: bloom plans, occlusion plans, the white-balance example, a blend, lens-flare
# projections and copies, refused arguments, and (on a device) renders whose pixels show the vignette, the
# bloom, the ambient occlusion, an empty profile and a lens flare.
set -euo pipefail
post="$1"
content="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "post-tool-check: $*" >&2; exit 1; }

printf '{"bloom": true, "bloomIntensity": 0.5, "bloomMaxIterations": 10}' > "$work/bloom.qfpp"
out="$("$post" plan "$work/bloom.qfpp" --size 1920x1080)"
[ "$(head -1 <<<"$out")" = "targets 17 steps 18" ] || fail "1080p plan: $out"
[ "$(sed -n 2p <<<"$out")" = "0 255 255 mode 0" ] || fail "first step: $out"
[ "$(tail -1 <<<"$out")" = "255 9 255 mode 3" ] || fail "composite: $out"
printf '{"bloom": true}' > "$work/off.qfpp"
[ "$("$post" plan "$work/off.qfpp" --size 64x64)" = "targets 0 steps 0" ] || fail "intensity 0 plans nothing"

[ "$("$post" ao)" = "targets 4 steps 6 modes 0 1 2 5 6 4 produces 1 inputs 6" ] || fail "ao defaults"
[ "$("$post" ao --no-downsample)" = "targets 3 steps 5 modes 0 1 2 5 6 produces 1 inputs 6" ] || fail "ao full size"
[ "$("$post" ao --after-opaque --point AfterOpaque)" = "targets 4 steps 7 modes 0 1 2 5 6 4 3 produces 0 inputs 7" ] ||
  fail "ao composite"
"$post" ao --point Nowhere 2>/dev/null && fail "an unknown point is refused"

expected=$'1.084676 0.116735 0.008627\n-0.006047 0.993766 -0.000226\n-0.008352 -0.041303 0.712600'
[ "$("$post" white-balance 50 0)" = "$expected" ] || fail "white balance 50 0"

printf '{"vignette": true, "vignetteIntensity": 0.8}' > "$work/a.qfpp"
blend="$("$post" blend "$work/a.qfpp@0.5" "$work/bloom.qfpp@1")"
grep -q '"vignetteIntensity": 0.4' <<<"$blend" || fail "blend: $blend"
grep -q '"bloomMaxIterations": 10' <<<"$blend" || fail "blend switches at 0.5: $blend"
"$post" blend "$work/missing.qfpp@1" 2>/dev/null && fail "a missing profile is refused"
"$post" plan "$work/a.qfpp" --size 0x5 2>/dev/null && fail "a bad size is refused"
for args in "white-balance nan 0" "white-balance 0 -nan" "blend $work/a.qfpp@nan" "blend $work/a.qfpp@inf"; do
  "$post" $args > /dev/null 2>&1 && fail "a number that is not finite is refused: $args"
done
# A profile with a value past the float range prints a blend that reads back as the same blend.
printf '{"bloom": true, "bloomIntensity": 1, "bloomClamp": 1e300}' > "$work/huge.qfpp"
"$post" blend "$work/huge.qfpp@1" > "$work/huge-blend.qfpp" || fail "blend of a huge clamp"
"$post" blend "$work/huge-blend.qfpp@1" > "$work/huge-again.qfpp" || fail "a written blend is refused"
cmp -s "$work/huge-blend.qfpp" "$work/huge-again.qfpp" || fail "a written blend reads back differently"

# Lens flares from the camera at the origin: a point straight ahead at 10 units fades to 0.9 and shrinks to
# 0.9; a spot aiming at the camera keeps its cone factor 1; the second element sits 0.6 of the way to the centre.
printf '{"elements": [{"tint": [1, 0.5, 0.25, 1]}, {"shape": "Ring", "position": 0.6}, {"enabled": false}]}' > "$work/flare.qfflare"
out="$("$post" flare "$work/flare.qfflare" --position 0,0,10)"
[ "$(head -1 <<<"$out")" = "flare screen 0 0 depth 0.009951247 radius 0.009742785 0.01732051 samples 32 attenuation 0.9 scale 0.9" ] ||
  fail "flare ahead: $out"
[ "$(sed -n 2p <<<"$out")" = "copy 0 0 0.09 0.09 0 1 0.5 0.25 0.9" ] || fail "flare copy: $out"
[ "$(wc -l <<<"$out")" = 3 ] || fail "a disabled element adds no copy: $out"
out="$("$post" flare "$work/flare.qfflare" --position 2,1,10 --light spot --size 1600x900)"
[ "$(head -1 <<<"$out")" = "flare screen 0.1948557 0.1732051 depth 0.009950029 radius 0.009742785 0.01732051 samples 32 attenuation 0.8975298 scale 0.8975305" ] ||
  fail "spot flare: $out"
[ "$(sed -n 3p <<<"$out" | cut -d' ' -f2-3)" = "0.07794227 0.06928202" ] || fail "ring on the axis: $out"
[ "$("$post" flare "$work/flare.qfflare" --position 0,0,-5)" = "rejected" ] || fail "behind the camera"
[ "$("$post" flare "$work/flare.qfflare" --position 0,0,150)" = "rejected" ] || fail "past the scale distance"
[ "$("$post" flare "$work/flare.qfflare" --position 0,0,10 --settings '{"occlusion": false}' | head -1 | cut -d' ' -f10-11)" = "samples 0" ] ||
  fail "no occlusion, no samples"
for args in "--position 1,2" "--position a,1,1" "--position 1,1,nan" "--position 1,1,1 --light torch" "--position 1,1,1 --settings {" \
            "--position 1,1,1 --size 0x9" ""; do
  "$post" flare "$work/flare.qfflare" $args > /dev/null 2>&1 && fail "flare refuses: $args"
done
"$post" flare "$work/missing.qfflare" --position 1,1,1 > /dev/null 2>&1 && fail "a missing flare is refused"
printf '{"elements": [' > "$work/bad.qfflare"
"$post" flare "$work/bad.qfflare" --position 1,1,1 > /dev/null 2>&1 && fail "a flare that is no flare is refused"

# Renders need the device; without one the command says so and the pixel checks are skipped.
if ! "$post" render "$work/plain.png" --size 160x90 --content "$content" > /dev/null 2> "$work/err"; then
  grep -q "no Vulkan device" "$work/err" && exit 0
  fail "render: $(cat "$work/err")"
fi
printf '{"vignette": true, "vignetteIntensity": 1}' > "$work/vignette.qfpp"
printf '{"bloom": true, "bloomIntensity": 1, "bloomThreshold": 1.2}' > "$work/glow.qfpp"
printf '{"vignetteIntensity": 1, "bloomIntensity": 1}' > "$work/nothing.qfpp"
"$post" render --ao "$work/ao.png" --size 160x90 --content "$content" > /dev/null 2>&1 || fail "render with --ao"
"$post" render --flare "$content/Assets/PostProcessing/Lantern.qfflare" "$work/flare.png" --size 160x90 --content "$content" \
  > /dev/null 2>&1 || fail "render with --flare"
for name in vignette glow nothing; do
  "$post" render --profile "$work/$name.qfpp" "$work/$name.png" --size 160x90 --content "$content" > /dev/null 2>&1 ||
    fail "render with $name"
done
# Pixels of the same view: (x, y) green. Corners and centre for the vignette, beside the sphere (at about
# x 96, y 45) and far from it for the bloom, every pixel for the empty profile.
python3 - "$work" <<'PY' || fail "pixel checks"
import struct, sys, zlib
def load(path):
    data = open(path, "rb").read()
    pos, chunks, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            chunks += body
        pos += 12 + length
    raw, rows, stride, prev = zlib.decompress(chunks), [], width * 4, bytearray(width * 4)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2, a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (b if abs(p - b) <= abs(p - c) else c)][f]
            line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    return lambda x, y: rows[y][x * 4 + 1]
work = sys.argv[1]
plain, vignette, glow = load(work + "/plain.png"), load(work + "/vignette.png"), load(work + "/glow.png")
ok = True
for x, y in [(0, 0), (159, 0), (0, 89), (159, 89)]:
    if not vignette(x, y) + 20 < plain(x, y):
        print("vignette corner", x, y, vignette(x, y), plain(x, y)); ok = False
if abs(vignette(80, 45) - plain(80, 45)) > 2:
    print("vignette centre", vignette(80, 45), plain(80, 45)); ok = False
near, far = glow(96, 30) - plain(96, 30), glow(5, 10) - plain(5, 10)
if not near > far + 10:
    print("bloom", near, far); ok = False
# The occlusion row darkens where the box and the sphere meet the floor (about y 48..58), brightens nothing,
# and leaves the open background alone.
ao = load(work + "/ao.png")
contact = sum(1 for y in range(48, 59) for x in range(56, 104) if ao(x, y) + 3 <= plain(x, y))
brighter = sum(1 for y in range(90) for x in range(160) if ao(x, y) > plain(x, y) + 2)
if contact < 20 or brighter or any(ao(x, 5) != plain(x, 5) for x in range(160)):
    print("ambient occlusion", contact, brighter); ok = False
# The flare's sprites only add light, and they add it around the flare's point (about x 57, y 14).
flare = load(work + "/flare.png")
darker = sum(1 for y in range(90) for x in range(160) if flare(x, y) < plain(x, y))
lit = sum(1 for y in range(90) for x in range(160) if flare(x, y) > plain(x, y) + 10)
if darker or lit < 20 or not flare(57, 14) > plain(57, 14) + 10:
    print("lens flare", darker, lit, flare(57, 14), plain(57, 14)); ok = False
if open(work + "/nothing.png", "rb").read() != open(work + "/plain.png", "rb").read():
    print("an empty profile changed the image"); ok = False
sys.exit(0 if ok else 1)
PY
echo "post-tool-check: ok"
