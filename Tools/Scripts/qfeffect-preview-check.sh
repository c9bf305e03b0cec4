#!/usr/bin/env bash
# Cooks a copy of the sample content and draws its effects with qfeffect preview: two previews of the lantern's
# sparks write the same bytes and light some pixels (as many as the tool counts), the dust draws from the package
# and from its source, and a missing effect, a bad size and bad arguments are refused with the tool's own message.
# Without a Vulkan device the previews say so (exit 2) and the pixel checks are skipped.
# Usage: qfeffect-preview-check.sh QFCOOK QFEFFECT CONTENT_DIR
set -euo pipefail
cook="$1"; qfeffect="$2"; content="$3"
fail() { echo "qfeffect-preview-check: $*" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
"$cook" "$work/Content" "$work/Content.qfpak" >/dev/null
pkg="$work/Content.qfpak"

rc=0
"$qfeffect" preview --package "$pkg" Effects/LanternSparks.qfvfx "$work/sparks1.png" --size 128x128 >"$work/out" 2>"$work/err" || rc=$?
if [ "$rc" -eq 2 ] && grep -qF "qfeffect preview: no Vulkan device" "$work/err"; then
  echo "qfeffect-preview-check: no Vulkan device here; nothing drawn to compare"
  exit 0
fi
[ "$rc" -eq 0 ] || fail "the sparks' preview exited $rc: $(cat "$work/out" "$work/err")"
"$qfeffect" preview --package "$pkg" Effects/LanternSparks.qfvfx "$work/sparks2.png" --size 128x128 >/dev/null
cmp -s "$work/sparks1.png" "$work/sparks2.png" || fail "two previews of the sparks differ"
[[ "$(cat "$work/out")" =~ ^preview\ Effects/LanternSparks.qfvfx:\ 60\ frames\ 128x128,\ ([0-9]+)\ lit\ pixels ]] \
  || fail "the sparks' preview printed '$(cat "$work/out")'"
[ "${BASH_REMATCH[1]}" -ge 20 ] || fail "the sparks lit only ${BASH_REMATCH[1]} pixels"
# The PNG itself: warm pixels well above the dark clear.
python3 - "$(dirname "$0")/png-colour-count.py" "$work/sparks1.png" <<'PY' || fail "the sparks' PNG shows no warm pixels"
import importlib.util, sys
spec = importlib.util.spec_from_file_location("png", sys.argv[1])
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
w, h, bpp, rows = png.read_rows(sys.argv[2])
lit = sum(1 for row in rows for x in range(w) if row[x * bpp] > 120 and row[x * bpp] >= row[x * bpp + 2])
print(f"qfeffect-preview-check: {lit} warm pixels in the sparks' {w}x{h} preview")
sys.exit(0 if (w, h) == (128, 128) and lit >= 20 else 1)
PY
# The lit count printed is the PNG's pixels above the stored clear colour (39, 39, 48), also in a 1x1 preview
# whose one pixel the sparks light.
"$qfeffect" preview --package "$pkg" Effects/LanternSparks.qfvfx "$work/one.png" --size 1x1 >"$work/out-one"
python3 - "$(dirname "$0")/png-colour-count.py" "$work" <<'PY' || fail "a preview's lit count disagrees with its PNG"
import importlib.util, re, sys
spec = importlib.util.spec_from_file_location("png", sys.argv[1])
png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(png)
work = sys.argv[2]
for image, out in (("sparks1.png", "out"), ("one.png", "out-one")):
    w, h, bpp, rows = png.read_rows(f"{work}/{image}")
    lit = sum(1 for row in rows for x in range(w)
              if any(row[x * bpp + c] > clear + 24 for c, clear in enumerate((39, 39, 48))))
    printed = int(re.search(r", (\d+) lit pixels", open(f"{work}/{out}").read())[1])
    print(f"qfeffect-preview-check: {image}: {printed} lit pixel(s) printed, {lit} in the PNG")
    if printed != lit or lit == 0:
        sys.exit(1)
PY

out="$("$qfeffect" preview --package "$pkg" Effects/Dust.qfvfx "$work/dust.png" --frames 30 --size 96x64)"
[[ "$out" =~ ^preview\ Effects/Dust.qfvfx:\ 30\ frames\ 96x64,\ ([1-9][0-9]*)\ lit\ pixels ]] || fail "the dust's preview printed '$out'"
"$qfeffect" preview --package "$pkg" "$work/Content/Assets/Effects/Dust.qfvfx" "$work/dust-source.png" --frames 30 --size 96x64 >/dev/null
cmp -s "$work/dust.png" "$work/dust-source.png" || fail "the dust drawn from its source differs from the packaged one"

# Refusals: the tool's own line and exit 1; bad arguments print the usage and exit 2.
refused() { # expected message, arguments...
  local message="$1"; shift
  rc=0; "$qfeffect" preview "$@" >/dev/null 2>"$work/err" || rc=$?
  [ "$rc" -eq 1 ] || fail "preview $* exited $rc"
  grep -qF "qfeffect preview: $message" "$work/err" || fail "preview $* said '$(cat "$work/err")'"
}
refused "'Effects/Missing.qfvfx' is no effect here" --package "$pkg" Effects/Missing.qfvfx "$work/x.png"
refused "bad size '0x64'" --package "$pkg" Effects/Dust.qfvfx "$work/x.png" --size 0x64
refused "bad size '64'" --package "$pkg" Effects/Dust.qfvfx "$work/x.png" --size 64
refused "bad size '5000x8'" --package "$pkg" Effects/Dust.qfvfx "$work/x.png" --size 5000x8
refused "the package '$work/none.qfpak' can't be mounted" --package "$work/none.qfpak" Effects/Dust.qfvfx "$work/x.png"
[ ! -e "$work/x.png" ] || fail "a refused preview wrote its PNG"
rc=0; "$qfeffect" preview --package "$pkg" Effects/Dust.qfvfx >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "a preview without OUT.png exited $rc"
rc=0; "$qfeffect" preview --package "$pkg" Effects/Dust.qfvfx "$work/x.png" --seed 3 >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "a preview with --seed exited $rc"
echo "qfeffect-preview-check: the previews draw the same bytes twice and refuse what they should"
