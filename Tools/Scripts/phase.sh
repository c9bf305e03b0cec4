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
# Lowers the calling subshell to nice 19, for work that should only take the processor time the foreground
# leaves. Not the idle scheduling class, whose weight is a fifth of nice 19's: while the foreground keeps both
# cores busy, a task there can wait seconds for a core, and whatever it holds in the kernel meanwhile (a journal
# handle, a page lock, a memory map) holds up the foreground as long. Nor the idle disk class, whose requests
# the disk scheduler may hold back for seconds; the disk priority within the usual class follows the nice value.
qf_lower_priority() { renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true; }
trap 'qf_phase_mark "(end)"' EXIT
