#!/usr/bin/env bash
# Sample clips played through the playback API by qfaudio render and measured with qfaudio analyze:
# 'Sine220' (mono, centred) at -9.0 dBFS in both channels, 'Tone1k' (streamed QOA) whole and gap-free, the
# looping 'Ambience' (streamed Opus) without a dip where it loops, and a recording whose data size was never
# written read to its end with one warning; a device that fails at every reopen (SDL's disk driver writing
# to /dev/full) is warned about once and never told to be running again.
#
# Analyses are matched from here-strings, never piped in from echo: bash writes an echoed text a line at a
# time, and under pipefail a grep -q that matches the first line and leaves before the next one is written
# fails the pipe (the writer dies of SIGPIPE), which happens only when the machine is busy.
set -euo pipefail
qfaudio="$1"
content="$2"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

"$qfaudio" render --root "$content" --resource Assets/Audio/Sine220.wav --seconds 2.5 --out "$out/sine.raw" > "$out/sine.log"
grep -qx "started 1 of 1 voice(s)" "$out/sine.log"
if grep -E "^(WARN|ERROR)" "$out/sine.log"; then exit 1; fi
analysis="$("$qfaudio" analyze "$out/sine.raw" --rate 48000 --channels 2)"
echo "$analysis"
for c in 0 1; do
  grep -Eqx "channel $c: peak -9\.0 dBFS, rms -12\.[01] dBFS, pitch 220 Hz, gaps 0" <<< "$analysis"
done

"$qfaudio" render --root "$content" --resource Assets/Audio/Tone1k.wav --seconds 8.5 --out "$out/tone.raw" > "$out/tone.log"
if grep -E "^(WARN|ERROR)" "$out/tone.log"; then exit 1; fi
grep -q " 0 stream underrun(s), 0 stream chunk(s) unreadable" "$out/tone.log" || { cat "$out/tone.log"; exit 1; }
analysis="$("$qfaudio" analyze "$out/tone.raw" --rate 48000 --channels 2 --to 7.9)"
echo "$analysis"
for c in 0 1; do
  grep -Eqx "channel $c: peak -6\.[01] dBFS, rms -9\.[01] dBFS, pitch 1000 Hz, gaps 0" <<< "$analysis"
done

# The voice limit from --set refuses the third copy with its warning on standard output; a full right pan
# leaves the left channel silent.
"$qfaudio" render --root "$content" --resource Assets/Audio/Sine220.wav --seconds 0.5 --out "$out/limit.raw" \
  --copies 3 --pan 1 --set Audio.maxVirtualVoices=2 > "$out/limit.log"
grep -qx "started 2 of 3 voice(s)" "$out/limit.log"
grep -qx "WARN Audio: all 2 voices Max Virtual Voices allows are playing, none less important than the new one. Raise the limit in the Audio settings" "$out/limit.log"
analysis="$("$qfaudio" analyze "$out/limit.raw" --rate 48000 --channels 2)"
grep -qx "channel 0: silence" <<< "$analysis"
grep -Eq "^channel 1: peak -?0\.0 dBFS" <<< "$analysis"

# Refusals: a path outside the root, a missing source, a length with trailing letters, an output that can't
# be created (refused before anything plays).
if "$qfaudio" render --root "$content" --resource ../README.md --seconds 1 --out "$out/x.raw" 2>/dev/null; then exit 1; fi
if "$qfaudio" render --root "$content" --resource Assets/Audio/Missing.wav --seconds 1 --out "$out/x.raw" >/dev/null 2>&1; then exit 1; fi
if "$qfaudio" render --root "$content" --resource Assets/Audio/Sine220.wav --seconds 1x --out "$out/x.raw" >/dev/null 2>&1; then exit 1; fi
if "$qfaudio" render --root "$content" --resource Assets/Audio/Sine220.wav --seconds 1 --out "$out/no/such/dir/x.raw" \
  > "$out/nodir.log" 2>&1; then exit 1; fi
if grep -q "^started" "$out/nodir.log"; then echo "played before finding out the output can't be written"; exit 1; fi

# A render longer than memory allows is written as it is made, not held whole (~370 MB here under a
# 300 MB address-space cap). A sanitizer build reserves its shadow memory up front and can't start under
# such a cap, so it skips this case.
if ! grep -aq __asan_init "$qfaudio"; then
  (ulimit -v 300000 && "$qfaudio" render --root "$content" --resource Assets/Audio/Sine220.wav --seconds 30 \
    --rate 384000 --channels 8 --out /dev/null > "$out/long.log" 2>&1) || { cat "$out/long.log"; exit 1; }
fi
# A streamed clip far larger than would be sensible to hold (8 channels x 8.4 M frames, over 256 MB as
# floats; the file is sparse) plays through its streams, read between the pulls without a late chunk.
mkdir -p "$out/big/Assets"
python3 - "$out/big/Assets/Huge.wav" <<'PY'
import struct, sys
channels, rate, frames = 8, 48000, 8_400_000
data = frames * channels * 2
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVE")
    f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16))
    f.write(b"data" + struct.pack("<I", data))
    f.truncate(44 + data)
PY
printf '{"importer": {"settings": {"compressionFormat": "PCM", "loadType": "Streaming"}}}' > "$out/big/Assets/Huge.wav.meta"
"$qfaudio" render --root "$out/big" --resource Assets/Huge.wav --seconds 1 --out "$out/huge.raw" --copies 2 \
  > "$out/huge.log" 2> "$out/huge.err" || { cat "$out/huge.log" "$out/huge.err"; exit 1; }
grep -qx "started 2 of 2 voice(s)" "$out/huge.log"
grep -q " 0 stream underrun(s), 0 stream chunk(s) unreadable" "$out/huge.log" || { cat "$out/huge.log"; exit 1; }
if grep -E "^(WARN|ERROR)" "$out/huge.log"; then exit 1; fi
rm -rf "$out/big"
# A render that starts no voice at all fails with its reason instead of writing silence: a random container
# without clips.
mkdir -p "$out/empty/Assets"
printf '{"elements": [], "triggerMode": "Automatic", "playbackMode": "Sequential", "loopMode": "Clips", "loopCount": 1}' \
  > "$out/empty/Assets/Empty.randomcontainer"
printf '{"assetId": "2f0c6a51d3b84e07-9a1e5c7d4b3f2a60", "type": "8c63e225d4a50e85", "importer": {"type": "8c63e225d4a50e85", "settings": {}}}' \
  > "$out/empty/Assets/Empty.randomcontainer.meta"
if "$qfaudio" render --root "$out/empty" --resource Assets/Empty.randomcontainer --seconds 0.1 --out "$out/empty.raw" \
  --copies 2 > "$out/empty.log" 2> "$out/empty.err"; then cat "$out/empty.log"; echo "a render with no voice passed"; exit 1; fi
grep -qx "started 0 of 2 voice(s)" "$out/empty.log" || { cat "$out/empty.log"; exit 1; }
grep -q "no voice started" "$out/empty.err" || { cat "$out/empty.err"; exit 1; }

# In 3D (spatial blend 1, logarithmic rolloff from 1 m): 4 m to the right is heard on the right only at a
# quarter of the clip's -6 dBFS; a listener turned to face it hears it in the middle; on 5.1 a sound behind
# comes from the two side speakers only. A position that isn't three numbers is refused.
spatial() { # name, expected lines..., then -- and the render options
  local name="$1"; shift
  local expected=()
  while [ "$1" != "--" ]; do expected+=("$1"); shift; done
  shift
  local channels=2
  for ((i = 1; i <= $#; i++)); do [ "${!i}" = "--channels" ] && { j=$((i + 1)); channels="${!j}"; }; done
  "$qfaudio" render --root "$content" --resource Assets/Audio/Sine220.wav --seconds 1 --loop --out "$out/$name.raw" "$@" > "$out/$name.log"
  if grep -E "^(WARN|ERROR)" "$out/$name.log"; then exit 1; fi
  analysis="$("$qfaudio" analyze "$out/$name.raw" --rate 48000 --channels "$channels" --from 0.1 --tone 220)"
  for line in "${expected[@]}"; do
    grep -qx "$line" <<< "$analysis" || { echo "$name: expected '$line' in:"; echo "$analysis"; exit 1; }
  done
}
spatial right "channel 0: no 220 Hz" "channel 1: 220 Hz at -18.1 dBFS" -- --at 4,0,0
spatial facing "channel 0: 220 Hz at -21.1 dBFS" "channel 1: 220 Hz at -21.1 dBFS" -- --at 4,0,0 --listener 0,0,0,90
spatial behind "channel 0: no 220 Hz" "channel 1: no 220 Hz" "channel 2: no 220 Hz" "channel 3: no 220 Hz" \
  "channel 4: 220 Hz at -15.1 dBFS" "channel 5: 220 Hz at -15.1 dBFS" -- --at 0,0,-2 --channels 6
if "$qfaudio" render --root "$content" --resource Assets/Audio/Sine220.wav --seconds 1 --out "$out/x.raw" --at 1,2 \
  >/dev/null 2>&1; then echo "a two-number position was taken"; exit 1; fi

# A voice's own effects: a click at frame 1000 of a silent mono clip through "Echo" (100 ms, decay 50 %, dry
# and wet 100 %) comes back 4800 frames later at full level and again at half; without the filter, or with a
# name nobody registered (one warning, the sound passes through), the click stays alone.
mkdir -p "$out/echo/Assets"
python3 - "$out/echo/Assets/Click.wav" <<'PY'
import struct, sys
rate, frames = 48000, 24000
samples = [0] * frames
samples[1000] = 16384
data = struct.pack("<%dh" % frames, *samples)
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16))
    f.write(b"data" + struct.pack("<I", len(data)) + data)
PY
echo_case() { # name, expected "frame:ratio" list, then -- and the render options
  local name="$1" expected="$2"; shift 3
  "$qfaudio" render --root "$out/echo" --resource Assets/Click.wav --seconds 0.45 --out "$out/$name.raw" "$@" > "$out/$name.log"
  python3 - "$out/$name.raw" "$expected" <<'PY' || { echo "$name"; cat "$out/$name.log"; exit 1; }
import struct, sys
raw = open(sys.argv[1], "rb").read()
left = struct.unpack("<%df" % (len(raw) // 4), raw)[0::2]
heard = {i: v for i, v in enumerate(left) if abs(v) > 1e-4}
want = {int(f): float(r) for f, r in (p.split(":") for p in sys.argv[2].split())}
click = heard.get(1000, 0.0)
got = {i: round(v / click, 4) for i, v in heard.items()} if click else heard
if click <= 0.0 or got != want:
    sys.exit("expected %s, got %s" % (want, got))
PY
}
echo_case echo "1000:1.0 5800:1.0 10600:0.5 15400:0.25 20200:0.125" -- --filter Echo:100,50,100,100
grep -E "^(WARN|ERROR)" "$out/echo.log" && exit 1
echo_case plain "1000:1.0" --
echo_case unknown "1000:1.0" -- --filter NoSuchEffect
grep -qx "WARN Audio: a voice asked for unregistered effect 'NoSuchEffect' (sound passes through until it's registered)" "$out/unknown.log"
if "$qfaudio" render --root "$out/echo" --resource Assets/Click.wav --seconds 0.1 --out "$out/x.raw" --filter Echo:1,x \
  >/dev/null 2>&1; then echo "a filter value that isn't a number was taken"; exit 1; fi


# Looped, the ambience never drops: no 64-frame window (after the first 0.1 s) below a tenth of its level.
"$qfaudio" render --root "$content" --resource Assets/Audio/Ambience.wav --loop --seconds 2.5 --out "$out/ambience.raw" > "$out/ambience.log"
if grep -E "^(WARN|ERROR)" "$out/ambience.log"; then exit 1; fi
python3 - "$out/ambience.raw" <<'PY'
import math, struct, sys
data = open(sys.argv[1], "rb").read()
channels, rate = 2, 48000
frames = len(data) // (4 * channels)
samples = struct.unpack("<%df" % (frames * channels), data[: frames * channels * 4])
def rms(a, b):
    return math.sqrt(sum(x * x for x in samples[a * channels : b * channels]) / ((b - a) * channels))
start, end = int(0.1 * rate), frames - int(0.05 * rate)
level = rms(start, end)
quietest, at = min((rms(f, f + 64), f) for f in range(start, end - 64, 16))
print("ambience: level %.4f, quietest 64-frame window %.4f at %.3f s" % (level, quietest, at / rate))
if quietest < 0.1 * level:
    sys.exit("the looped ambience drops below a tenth of its level")
PY

# A recording stopped before its sizes were written (data size 0xFFFFFFFF, half a frame at the end): read to
# its end in whole frames, with one warning.
mkdir -p "$out/cut"
"$qfaudio" tone "$out/cut/Cut.wav" --rate 48000 --channels 2 --frames 24000 --freq 440 > /dev/null
printf '\377\377\377\377' | dd of="$out/cut/Cut.wav" bs=1 seek=40 conv=notrunc status=none
printf '\001\002' >> "$out/cut/Cut.wav"
"$qfaudio" render --root "$out/cut" --resource Cut.wav --seconds 0.6 --out "$out/cut.raw" > "$out/cut.log"
cat "$out/cut.log"
grep -qx "started 1 of 1 voice(s)" "$out/cut.log"
[ "$(grep -c "^WARN" "$out/cut.log")" -eq 1 ]
grep -qx "WARN Audio: AudioClip 'Cut.wav': the data chunk's size 4294967295 runs past the end of the file (an unfinished recording?): read to the end, 24000 whole frame(s)" "$out/cut.log"
analysis="$("$qfaudio" analyze "$out/cut.raw" --rate 48000 --channels 2 --to 0.45)"
grep -Eq "^channel 0: .* pitch 440 Hz, gaps 0$" <<< "$analysis"
# The system retries the lost device once a second; each reopen fails again at its first write. SDL's device
# thread writes silence from the moment it opens, so on a loaded machine the first write can fail before the
# device is started, and the run falls back to the null device without ever losing one: such a run shows
# nothing about retries and is made again (three tries).
for try in 1 2 3; do
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/full "$qfaudio" render --root "$content" --resource Assets/Audio/Sine220.wav \
    --loop --seconds 3.5 --device > "$out/full.log"
  grep -q "opened and wouldn't start" "$out/full.log" || break
done
[ "$(grep -c "the output device stopped" "$out/full.log")" -eq 1 ] || { cat "$out/full.log"; exit 1; }
if grep "the output device is running again" "$out/full.log"; then exit 1; fi
echo "audio play check passed"
