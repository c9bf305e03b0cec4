# Sourced by the player checks whose runs wait for one line: the run's frame count is then only an upper bound,
# and the run ends as soon as the line is there instead of drawing the rest of its frames.
# run_until [--in FILE] [--then SECONDS] LOG LINE COMMAND...: runs COMMAND in the background with its output in
# LOG; once LOG (or FILE) holds LINE (a fixed text), and SECONDS more have passed (none unless given), the command
# gets SIGTERM, which the player answers by shutting down in order (exit status 0 after the same teardown as after
# its last frame). The status is the command's, also when it ended by itself before the line came.
run_until() { # [--in file] [--then seconds] log, line, command...
  local watched="" after=0 log line pid status=0
  while :; do
    case "$1" in
      --in) watched="$2"; shift 2 ;;
      --then) after="$2"; shift 2 ;;
      *) break ;;
    esac
  done
  log="$1"; line="$2"
  shift 2
  "$@" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if grep -qF -- "$line" "${watched:-$log}" 2>/dev/null; then
      sleep "$after"
      kill -TERM "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
  wait "$pid" || status=$?
  return "$status"
}
