#!/usr/bin/env bash
# TARNHOLM_UPDATE_KEY is honoured only where the tests are built: a tree configured with the tests and then
# reconfigured without them (a shipping build) must compile Endpoints.cpp without the developer overrides.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/overrides-check-XXXXXX)"
trap 'rm -rf "$work"' EXIT
flag() { grep -o "TARNHOLM_DEVELOPER_OVERRIDES=[01]" "$work/build.ninja" | sort -u; }
cmake -S "$root" -B "$work" -G Ninja -DQF_BUILD_BENCHMARKS=OFF >/dev/null
[ "$(flag)" = "TARNHOLM_DEVELOPER_OVERRIDES=1" ] || { echo "developer-overrides-check: not on with the tests" >&2; exit 1; }
cmake -S "$root" -B "$work" -DQF_BUILD_TESTS=OFF >/dev/null
[ "$(flag)" = "TARNHOLM_DEVELOPER_OVERRIDES=0" ] || { echo "developer-overrides-check: still on without the tests" >&2; exit 1; }
echo "developer-overrides-check: ok"
