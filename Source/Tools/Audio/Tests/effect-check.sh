#!/usr/bin/env bash
# qfaudio effect: "LowPass Simple" at 1 kHz takes a 1 kHz tone 3 dB down, "LowPass" at 1 kHz takes an
# 8 kHz tone about 38 dB down, "Duck Volume" follows its side chain, and bad arguments are refused.
# Usage: effect-check.sh QFAUDIO
set -uo pipefail
audio="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "effect-check: $*" >&2; exit 1; }
peak() { # FILE CHANNELS -> the first channel's peak in dBFS over the second half
  "$audio" analyze "$1" --rate 48000 --channels "$2" --from 0.5 | sed -n 's/^channel 0: peak \(-\?[0-9.]*\) dBFS.*/\1/p'
}
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v != "" && v >= lo && v <= hi) }'; }

"$audio" effect "LowPass Simple" --param 0=1000 --input tone:1000:1 --seconds 1 --out "$work/simple.raw" || fail "LowPass Simple failed"
p="$(peak "$work/simple.raw" 2)"
within "$p" -3.1 -2.9 || fail "LowPass Simple at its cutoff: peak '$p' dBFS, wanted -3"

"$audio" effect LowPass --param 0=1000 --input tone:8000:1 --seconds 1 --out "$work/low.raw" --channels 1 || fail "LowPass failed"
p="$(peak "$work/low.raw" 1)"
within "$p" -40 -36 || fail "LowPass at 1000 Hz over 8 kHz: peak '$p' dBFS, wanted about -38"

# A 12 kHz side tone peaks in every 8-frame step: the side chain at -10 dB over a -20 dB threshold at 2:1 without knee: the tone is 5 dB down.
"$audio" effect "Duck Volume" --param 0=-20 --param 5=0 --input tone:440:1 --side tone:12000:0.31623 --seconds 1 \
  --out "$work/duck.raw" || fail "Duck Volume failed"
p="$(peak "$work/duck.raw" 2)"
within "$p" -5.3 -4.7 || fail "Duck Volume: peak '$p' dBFS, wanted -5"

expect() {
  local want="$1"; shift
  "$audio" "$@" >"$work/out.txt" 2>&1
  local got=$?
  [ "$got" -eq "$want" ] || { cat "$work/out.txt" >&2; fail "exit $got (wanted $want): qfaudio $*"; }
}
expect 1 effect Nope --input noise --seconds 0.1 --out "$work/x.raw"
grep -q "no built-in effect named 'Nope'" "$work/out.txt" || fail "no message for an unknown effect"
expect 1 effect Echo --param 4=1 --input noise --seconds 0.1 --out "$work/x.raw"
expect 2 effect Echo --param 0=nan --input noise --seconds 0.1 --out "$work/x.raw"
expect 2 effect Echo --input tone:30000:1 --seconds 0.1 --out "$work/x.raw"
expect 2 effect Echo --input noise --seconds 0 --out "$work/x.raw"
expect 2 effect Echo --input noise --seconds 0.1 --out "$work/x.raw" --channels 9
expect 1 effect Echo --input noise --seconds 0.1 --out "$work/missing/x.raw"
exit 0
