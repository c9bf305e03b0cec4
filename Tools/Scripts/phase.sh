# Phase markers and background priority for the CI scripts (sourced, not run). Each phase opens with `qf_phase
# NAME`; the line carries the wall clock and the CPU time the script's finished children have used so far, so
# Tools/Scripts/ci-time.sh can split a run's wall and CPU time by phase. The script's exit closes its last
# phase.
qf_phase_mark() {
  local ticks cpu
  # Fields 16 and 17 of /proc/PID/stat: user and system time of the children waited for, in clock ticks.
  ticks=$(awk '{ sub(/^.*\) /, ""); print $14 + $15 }' "/proc/$$/stat" 2>/dev/null || echo 0)
  cpu=$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }')
  printf '== phase: %s | wall %s | cpu %s\n' "$1" "$(date +%s.%N)" "$cpu"
}
qf_phase() { qf_phase_mark "$1"; }
# Puts the calling subshell in the idle scheduling class (else at nice 19), for work that should only take the
# processor time the foreground leaves; at nice 19 the tests beside it ran more than twice as long. Its disk
# requests keep the usual class: the disk scheduler may hold back an idle-class request for seconds (10 with
# mq-deadline), and a test that waits on a page or the file system's journal behind one can wait as long.
qf_lower_priority() {
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
}
trap 'qf_phase_mark "(end)"' EXIT
