#!/usr/bin/env bash
# The offline world with a stored Prefs.ini: the settings screen applies the stored values on its first
# update, opened or not. Low quality (level 1) with a 75 % render scale and 2x anti-aliasing must reach the
# render system's profile, the run must log no ERROR, and the file must stay as stored (applying writes
# nothing). Under Xvfb when it is installed (a real window), else headless.
# Usage: player-settings-check.sh QFCOOK TARNHOLM CONTENT_DIR
set -euo pipefail
# Under the sanitizers, the system libraries' lifetime allocations this run reaches are not leaks of ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cook="$1"; player="$2"; content="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"
cp "$work/Content/OfflineBootManifest.json" "$work/Content/BootManifest.json"
mkdir -p "$work/Data" "$work/app/Tarnholm"
"$cook" "$work/Content" "$work/Data/Content.qfpak" >/dev/null
cp "$player" "$work/tarnholm"
printf '[Prefs]\nlowQualityValue = 1\nantiAliasingValue = 1\nrenderScaleValue = 75\nvsync = 0\nfpsValue = 45\n' \
  > "$work/app/Tarnholm/Prefs.ini"
cp "$work/app/Tarnholm/Prefs.ini" "$work/stored.ini"
run=(./tarnholm --frames 120 --screen-width 320 --screen-height 240)
status=0
if command -v xvfb-run >/dev/null; then
  (cd "$work" && LOCALAPPDATA="$work/app" SDL_AUDIODRIVER=dummy xvfb-run -a "${run[@]}") >"$work/run.txt" 2>&1 || status=$?
else
  echo "player-settings-check: no Xvfb here; running headless"
  (cd "$work" && env -u DISPLAY LOCALAPPDATA="$work/app" SDL_AUDIODRIVER=dummy "${run[@]}") >"$work/run.txt" 2>&1 || status=$?
fi
if [ "$status" -ne 0 ]; then
  cat "$work/run.txt"; echo "player-settings-check: the player exited $status" >&2; exit 1
fi
if grep -qF "[ERROR]" "$work/run.txt"; then
  grep -F "[ERROR]" "$work/run.txt" | head -5; echo "player-settings-check: the run logged an error" >&2; exit 1
fi
if grep -qF "RenderSystem initialized headless" "$work/run.txt"; then
  echo "player-settings-check: no usable Vulkan driver here; the profile isn't checked"
elif ! grep -qE "quality level 1: .*render scale 0\.75" "$work/run.txt"; then
  grep -F "quality level" "$work/run.txt" || true
  echo "player-settings-check: the stored quality level and render scale were not applied" >&2; exit 1
fi
if ! grep -qE "the active profile asks for 2x MSAA|quality level 1: 2x MSAA" "$work/run.txt" \
   && ! grep -qF "RenderSystem initialized headless" "$work/run.txt"; then
  echo "player-settings-check: the stored anti-aliasing was not applied" >&2; exit 1
fi
# Loading and applying leave the stored values as they were (other screens may add keys of their own, such as
# the inventory's lesson mark).
while IFS= read -r line; do
  grep -qxF "$line" "$work/app/Tarnholm/Prefs.ini" ||
    { echo "player-settings-check: Prefs.ini lost '$line'" >&2; exit 1; }
done < "$work/stored.ini"
echo "player-settings-check: ok"
