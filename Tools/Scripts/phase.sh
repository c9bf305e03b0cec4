# Phase markers for the CI scripts (sourced, not run). Each phase opens with `qf_phase NAME`; the line
# carries the wall clock and the CPU time the script's finished children have used so far, so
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
trap 'qf_phase_mark "(end)"' EXIT
