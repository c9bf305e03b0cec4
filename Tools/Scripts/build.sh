#!/usr/bin/env bash
# Configures and builds the release build in build/ (installing what is missing first).
# Environment: QF_JOBS (build jobs, default: the cores), QF_BUILD_TYPE (default Release; RelWithDebInfo adds
# debug info).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
[ -n "${QF_SKIP_DEPS:-}" ] || bash Tools/Scripts/install-deps.sh
jobs="${QF_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${QF_BUILD_TYPE:-Release}" >/dev/null
ninja -C build -j "$jobs"
