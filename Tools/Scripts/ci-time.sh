#!/usr/bin/env bash
# Times one CI run as a small CI machine with an empty compiler cache sees it: .ci/run in a fresh clone of
# a committed revision, pinned to two cores, with ccache off. Prints the wall time (and the CPU time) of
# each phase the CI scripts mark, and the total. Uncommitted changes are not part of the run.
# Usage: ci-time.sh [REVISION]   (default HEAD)
# Environment: QF_CI_CPUS (cores to pin to, default 0,1), QF_CI_DIR (where to clone, default a new
# directory under /tmp, removed afterwards unless QF_CI_KEEP=1), QF_CI_NICE (a nice level for the run, e.g.
# -5 on a shared machine, so other work on the pinned cores disturbs the timing less), and anything the CI
# scripts read (QF_FUZZ_BUDGET, ...).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
revision="$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}")"
cpus="${QF_CI_CPUS:-0,1}"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "ci-time: the working tree has uncommitted changes; timing the committed $revision" >&2
fi
work="${QF_CI_DIR:-$(mktemp -d /tmp/qf-ci-time.XXXXXX)}"
if [ -z "${QF_CI_KEEP:-}" ]; then
  trap 'rm -rf "$work"' EXIT
fi
git clone -q --no-checkout "$root" "$work/repo"
git -C "$work/repo" checkout -q --detach "$revision"
log="$work/ci.log"

echo "ci-time: .ci/run at ${revision:0:12} on cores $cpus, ccache off${QF_CI_NICE:+, nice $QF_CI_NICE}, in $work/repo"
# The CPU time of the whole run, from this shell's waited-for children. Work the CI scripts run at idle priority
# beside a phase counts in the row of the phase it ends in (the ThreadSanitizer programs' compile) or in none (the
# sanitizer build's early part, which .ci/run itself waits for); the "beside phases" row holds the difference.
children_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($14 + $15) / hz }' "/proc/$$/stat"
}
cpu_before=$(children_cpu)
start=$(date +%s.%N)
status=0
nice_cmd=()
[ -z "${QF_CI_NICE:-}" ] || nice_cmd=(nice -n "$QF_CI_NICE")
( cd "$work/repo" && CCACHE_DISABLE=1 "${nice_cmd[@]}" taskset -c "$cpus" ./.ci/run ) >"$log" 2>&1 || status=$?
end=$(date +%s.%N)
run_cpu=$(awk -v a="$cpu_before" -v b="$(children_cpu)" 'BEGIN { printf "%.2f", b - a }')
[ -z "${QF_CI_KEEP:-}" ] || echo "ci-time: log in $log"
if [ "$status" -ne 0 ]; then
  tail -60 "$log"
  echo "ci-time: .ci/run failed (exit $status); the table covers the phases reached"
fi

# Phase lines: "== phase: NAME | wall EPOCH | cpu SECONDS"; each script's "(end)" closes its last phase.
# A phase's wall time runs to the next marker; its CPU time is the CPU its script's children used in it.
grep '^== phase: ' "$log" | awk -F' [|] ' -v start="$start" -v end="$end" -v cores="$cpus" -v runCpu="$run_cpu" '
  function fmt(s) { return sprintf("%d:%02d", int(s / 60), int(s) % 60) }
  {
    name = substr($1, 11); wall = substr($2, 6) + 0; cpu = substr($3, 5) + 0
    if (open != "") {
      w = wall - openWall; c = cpu - openCpu
      if (!(open in sumWall)) order[n++] = open
      sumWall[open] += w; sumCpu[open] += c
    }
    if (name == "(end)") { open = "" } else { open = name; openWall = wall; openCpu = cpu }
  }
  END {
    if (open != "") {
      if (!(open in sumWall)) order[n++] = open
      sumWall[open] += end - openWall
    }
    printf "%-20s %8s %10s\n", "phase", "wall", "cpu"
    for (i = 0; i < n; i++) {
      p = order[i]; totalCpu += sumCpu[p]
      printf "%-20s %8s %10s\n", p, fmt(sumWall[p]), fmt(sumCpu[p])
    }
    printf "%-20s %8s %10s\n", "beside phases", "", fmt(runCpu - totalCpu)
    printf "%-20s %8s %10s   (cores %s)\n", "total", fmt(end - start), fmt(runCpu), cores
  }'
exit "$status"
