#!/usr/bin/env bash
# qfshader reflect: the engine's Lit shader prints its reflection; a broken shader prints "file:line: message"
# and exits 1. Usage: shader-tool-check.sh QFSHADER LIT.glsl BROKEN.glsl
set -uo pipefail
tool="$1"; lit="$2"; broken="$3"
out="$("$tool" reflect "$lit" 2>&1)" || { echo "$out"; echo "Lit.glsl didn't reflect" >&2; exit 1; }
for line in "template: surface" "push: 16 bytes" "binding: set 0 binding 0 uniform" "block: set 1 binding 0 'material' 24 bytes (material)" \
            "variant 1: key 76d557eebd9ec403 keywords [QUILLFERN_ALPHA_CLIP]"; do
  grep -qF "$line" <<<"$out" || { echo "$out"; echo "missing: $line" >&2; exit 1; }
done
out="$("$tool" reflect "$broken" 2>&1)"; status=$?
[ "$status" -eq 1 ] || { echo "$out"; echo "a broken shader exited $status" >&2; exit 1; }
grep -qE "Broken.glsl:3: .*shine" <<<"$out" || { echo "$out"; echo "no file:line message" >&2; exit 1; }
echo "shader-tool-check: passed"
