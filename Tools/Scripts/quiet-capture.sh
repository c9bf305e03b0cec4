# Sourced by the player capture checks (needs $work): runs the player copied into $work/DIR for FRAMES frames
# at 512 x 384 on a dummy audio driver, capturing $work/OUT.png with its log in $work/OUT.txt; exits with the
# log when the player fails or logs a warning or an error. Each run keeps its settings and preferences in DIR, so
# that no run inherits another's screen mode.
quiet_capture() { # check name, dir, frames, output
  local check="$1" dir="$2" frames="$3" out="$4" status=0
  (cd "$work/$dir" && env -u DISPLAY SDL_AUDIODRIVER=dummy LOCALAPPDATA="$work/$dir/appdata" ./tarnholm --frames "$frames" --screen-width 512 \
    --screen-height 384 --capture "$work/$out.png") >"$work/$out.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/$out.txt"; echo "$check: $out exited $status" >&2; exit 1
  fi
  if grep -qF -e "[ERROR]" -e "[WARN]" "$work/$out.txt"; then
    grep -F -e "[ERROR]" -e "[WARN]" "$work/$out.txt" | head -5; echo "$check: $out logged a problem" >&2; exit 1
  fi
}
