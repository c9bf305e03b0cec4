#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source Tools/Scripts/phase.sh
qf_phase install
bash Tools/Scripts/install-deps.sh
qf_phase "release build"
QF_SKIP_DEPS=1 bash Tools/Scripts/build.sh
qf_phase tests
ctest --test-dir build --output-on-failure -j "${QF_JOBS:-$(nproc)}"
