#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
bash Tools/Scripts/build.sh
ctest --test-dir build --output-on-failure -j "${QF_JOBS:-$(nproc)}"
