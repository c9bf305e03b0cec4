#!/usr/bin/env bash
# The offline world with a stored Prefs.ini: the settings screen applies the stored values on its first
# update, opened or not. Low quality (level 1) with a 75 % render scale and 2x anti-aliasing must reach the
# render system's profile, the stored frame cap (24 a second, vertical sync off) must hold the world's frames,
# the run must log no ERROR, and the file must stay as stored (applying writes nothing). In a real window under
# Xvfb when it is installed, else headless. The run ends (SIGTERM) once the world has run for a while.
# Usage: player-settings-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
# Under the sanitizers, the system libraries' lifetime allocations this run reaches are not leaks of ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cook="$1"; player="$2"; content="$3"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/x-display.sh"
work="$(mktemp -d)"
player_pid=""
cleanup() { [ -z "$player_pid" ] || kill "$player_pid" 2>/dev/null || true; x_display_stop; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "player-settings-check: $*" >&2; exit 1; }
cp -r "$content" "$work/Content"
cp "$work/Content/OfflineBootManifest.json" "$work/Content/BootManifest.json"
mkdir -p "$work/Data" "$work/app/Tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak" >/dev/null
cp "$player" "$work/tarnholm"
cap=24
printf '[Prefs]\nlowQualityValue = 1\nantiAliasingValue = 1\nrenderScaleValue = 75\nvsync = 0\nfpsValue = %s\n' "$cap" \
  > "$work/app/Tarnholm/Prefs.ini"
cp "$work/app/Tarnholm/Prefs.ini" "$work/stored.ini"
if ! x_display_start 320 240; then
  echo "player-settings-check: no Xvfb here; running headless"
  unset DISPLAY
fi
(cd "$work" && LOCALAPPDATA="$work/app" SDL_AUDIODRIVER=dummy exec ./tarnholm --screen-width 320 --screen-height 240) \
  >"$work/run.txt" 2>&1 &
player_pid=$!
# The world is up once the render system reports the stored profile; a few seconds of it, then the end.
world="quality level 1: |RenderSystem initialized headless"
wait_for_line "$work/run.txt" "$world" 400 "$player_pid" || { cat "$work/run.txt"; fail "the world never started"; }
sleep 3
kill -TERM "$player_pid"
status=0; wait "$player_pid" || status=$?
player_pid=""
[ "$status" -eq 0 ] || { cat "$work/run.txt"; fail "the player exited $status after SIGTERM"; }
# No error anywhere, the close (as a user's, which saves the engine's settings) included.
if grep -qF "[ERROR]" "$work/run.txt"; then
  grep -F "[ERROR]" "$work/run.txt" | head -5; fail "the run logged an error"
fi
grep -qF "the screen settings couldn't be saved" "$work/run.txt" && fail "the close couldn't save the screen settings"
if grep -qF "RenderSystem initialized headless" "$work/run.txt"; then
  echo "player-settings-check: no usable Vulkan driver here; the profile isn't checked"
else
  grep -qE "quality level 1: .*render scale 0\.75" "$work/run.txt" ||
    { grep -F "quality level" "$work/run.txt" || true; fail "the stored quality level and render scale were not applied"; }
  grep -qE "the active profile asks for 2x MSAA|quality level 1: 2x MSAA" "$work/run.txt" ||
    fail "the stored anti-aliasing was not applied"
fi
# The frame cap: the frames of the whole run over its time (first log line to the exit line) stay within the cap
# (plus a tenth for the clock's granularity).
python3 - "$work/run.txt" "$cap" <<'PY' || fail "the stored frame cap was not applied"
import re, sys
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
stamp = re.compile(r"(\d\d):(\d\d):(\d\d)\.(\d{3})")
def seconds(line):
    m = stamp.search(line)
    return None if m is None else int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3]) + int(m[4]) / 1000
times = [t for t in map(seconds, lines) if t is not None]
exit_line = next((l for l in lines if "player exited after" in l), None)
assert exit_line is not None and times, "no exit line or no time stamps"
frames = int(re.search(r"player exited after (\d+) frame", exit_line)[1])
span = (seconds(exit_line) - times[0]) % 86400
rate = frames / span if span > 0 else float("inf")
print("player-settings-check: %d frames in %.2f s, %.1f a second (cap %s)" % (frames, span, rate, sys.argv[2]))
assert rate <= float(sys.argv[2]) * 1.1, "%.1f frames a second" % rate
PY
# Loading and applying leave the stored values as they were (other screens may add keys of their own, such as
# the inventory's lesson mark).
while IFS= read -r line; do
  grep -qxF "$line" "$work/app/Tarnholm/Prefs.ini" || fail "Prefs.ini lost '$line'"
done < "$work/stored.ini"
echo "player-settings-check: ok"
