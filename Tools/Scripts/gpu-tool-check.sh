#!/usr/bin/env bash
# Runs qfgpu: bad arguments are refused with a line that names them, then the usage, and exit 2; with a usable device,
# `pass` reads pass documents; `info` marks the adapters and `mips` prints every mip of an odd-sized texture in the fill colour.
# Usage: gpu-tool-check.sh QFGPU
set -euo pipefail
gpu="$1"
fail() { echo "gpu-tool-check: $*" >&2; exit 1; }

refused() { # expected text, then qfgpu's arguments
  local expected="$1"; shift
  local out status=0
  out="$("$gpu" "$@" 2>&1)" || status=$?
  [ "$status" -eq 2 ] || fail "qfgpu $* exited $status"
  grep -qF -- "$expected" <<<"$out" || { echo "$out"; fail "qfgpu $* lacks \"$expected\""; }
}
refused "qfgpu: mips --size wants WxH with sides 1 to 16384, not '0x0' (nothing done)" mips --size 0x0 --fill 1,2,3,4
refused "not '16385x1'" mips --size 16385x1 --fill 1,2,3,4
refused "qfgpu: mips --fill wants R,G,B,A with values 0 to 255, not '1,2,3,256' (nothing done)" mips --size 4x4 --fill 1,2,3,256
refused "not '1,2,3'" mips --size 4x4 --fill 1,2,3
refused "qfgpu: mips is missing '--fill' (nothing done)" mips --size 4x4
refused "qfgpu: mips wants a value after '--size' (nothing done)" mips --fill 1,2,3,4 --size
refused "qfgpu: unknown command 'frob' (nothing done)" frob
refused "qfgpu: no command given (nothing done)"
refused "usage: qfgpu info"
refused "qfgpu: triangle doesn't know the option '--frob' (nothing done)" triangle --size 4x4 --frob
refused "qfgpu: triangle --size wants WxH with sides 1 to 16384, not '4by4' (nothing done)" triangle --size 4by4
refused "qfgpu: triangle --msaa wants 1, 2, 4 or 8, not '3' (nothing done)" triangle --size 4x4 --msaa 3
refused "qfgpu: triangle --frames wants 1 to 100000, not '0' (nothing done)" triangle --size 4x4 --frames 0
refused "qfgpu: triangle wants a value after '--out' (nothing done)" triangle --size 4x4 --out
refused "qfgpu: triangle is missing '--size' (nothing done)" triangle --dump-graph

# Pass documents need no device: the sample vignette and a document naming no pass class.
here="$(cd "$(dirname "$0")/../.." && pwd)"
pass="$("$gpu" pass "$here/Content/Assets/Passes/Vignette.qfpass" 2>&1)" || fail "pass failed: $pass"
grep -qxF "pass FullScreenPass at Post/Normal slot 49" <<<"$pass" || { echo "$pass"; fail "pass misread the vignette"; }
scratch="$(mktemp)"
trap 'rm -f "$scratch"' EXIT
echo '{"_type": "Camera"}' >"$scratch"
status=0
pass="$("$gpu" pass "$scratch" 2>&1)" || status=$?
[ "$status" -eq 1 ] || fail "pass of a camera document exited $status"
grep -qF "names 'Camera', which is not a pass class" <<<"$pass" || { echo "$pass"; fail "pass refused without the reason"; }

info="$("$gpu" info 2>&1)" || true
if grep -qF "no usable Vulkan device" <<<"$info"; then
  echo "gpu-tool-check: no usable Vulkan device here; only the argument checks ran"
  exit 0
fi
grep -qE "^adapter 0: '.*' \([0-9]+ MiB, (discrete|integrated), api 1\.[0-9]+\.[0-9]+\): " <<<"$info" ||
  { echo "$info"; fail "info lists no adapter"; }
grep -qE "^adapter [0-9]+: .*: usable$" <<<"$info" || { echo "$info"; fail "info marks no adapter usable"; }
mips="$("$gpu" mips --size 3x5 --fill 10,20,30,40 2>&1 | grep '^mip ')" || fail "mips failed"
expected=$'mip 0 3x5: 10 20 30 40\nmip 1 1x2: 10 20 30 40\nmip 2 1x1: 10 20 30 40'
[ "$mips" = "$expected" ] || { echo "$mips"; fail "mips printed the wrong chain"; }
echo "gpu-tool-check: refusals named, adapters listed, mip chain read back"
