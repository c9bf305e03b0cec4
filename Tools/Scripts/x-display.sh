# Sourced by the player checks that need a real window: x_display_start WIDTH HEIGHT starts Xvfb on a free
# display number (the server picks it and reports it through -displayfd) with one WIDTH x HEIGHT screen and
# exports DISPLAY; x_display_stop ends it (also safe when nothing was started). x_display_start returns 1 when
# Xvfb isn't installed or doesn't come up within 10 seconds. x_capture OUT.png writes the whole screen (xwd, then
# xwd-to-png.py); wait_for_line FILE PATTERN SECONDS [PID] waits until a line of FILE matches the extended regular
# expression PATTERN, returning 1 when the time runs out or the process PID ends first.
x_display_pid=""
x_display_start() { # width height
  command -v Xvfb >/dev/null || return 1
  local number_file
  number_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 "${1}x${2}x24" -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
  x_display_pid=$!
  local number=""
  for _ in $(seq 1 200); do
    # The number is written, with a newline, once the server accepts connections.
    if [ "$(wc -l <"$number_file")" -ge 1 ]; then number="$(head -n1 "$number_file")"; break; fi
    kill -0 "$x_display_pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$number_file"
  if ! [[ "$number" =~ ^[0-9]+$ ]]; then x_display_stop; return 1; fi
  export DISPLAY=":$number"
}
x_display_stop() {
  [ -n "$x_display_pid" ] || return 0
  kill "$x_display_pid" 2>/dev/null || true
  wait "$x_display_pid" 2>/dev/null || true
  x_display_pid=""
}
x_capture() { # out.png
  xwd -root -silent | python3 "$(dirname "${BASH_SOURCE[0]}")/xwd-to-png.py" - "$1"
}
wait_for_line() { # file pattern seconds [pid]
  local deadline=$((SECONDS + $3))
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -qE -- "$2" "$1" 2>/dev/null && return 0
    if [ -n "${4:-}" ] && ! kill -0 "$4" 2>/dev/null; then grep -qE -- "$2" "$1" 2>/dev/null; return; fi
    sleep 0.1
  done
  return 1
}
