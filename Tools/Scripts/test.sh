#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Environment: QF_JOBS (build jobs, default: the cores), QF_TEST_JOBS (tests run at once, default twice QF_JOBS:
# much of a test's time is spent waiting on child processes, the software rasteriser's threads and timeouts,
# so twice as many tests as cores keep the cores busy; on two cores the suite takes about a sixth less time).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source Tools/Scripts/phase.sh
qf_phase install
bash Tools/Scripts/install-deps.sh
qf_phase "release build"
QF_SKIP_DEPS=1 bash Tools/Scripts/build.sh
qf_phase tests
ctest --test-dir build --output-on-failure -j "${QF_TEST_JOBS:-$(( ${QF_JOBS:-$(nproc)} * 2 ))}"
