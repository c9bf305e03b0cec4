#!/usr/bin/env bash
# qfaudio render and analyze refuse what they cannot measure or produce with an error exit, never a
# report of silence or a file of non-numbers.
# Usage: audio-args-check.sh QFAUDIO
set -uo pipefail
audio="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
expect() {
  local want="$1"; shift
  "$audio" "$@" >"$work/out.txt" 2>&1
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "audio-args-check: exit $got (wanted $want): qfaudio $*" >&2
    cat "$work/out.txt" >&2
    status=1
  fi
}
: >"$work/empty.raw"
printf 'abcdefg' >"$work/odd.raw"
"$audio" render --seconds 0.1 --out "$work/tone.raw" --test-tone 1000:0.5 || exit 1
# Usage errors.
expect 2 render --seconds 1e-9 --out "$work/x.raw"
expect 2 render --seconds 0.1 --out "$work/x.raw" --test-tone inf:0.5
expect 2 render --seconds 0.1 --out "$work/x.raw" --test-tone 30000:0.5
expect 2 render --seconds 0.1 --out "$work/x.raw" --rate 8000 --test-tone 5000:0.5
expect 2 analyze "$work/tone.raw" --rate 48000 --channels 2 --from inf
expect 2 analyze "$work/tone.raw" --rate 48000 --channels 2 --to nan
# Files that hold no measurable frames.
expect 1 analyze "$work" --rate 48000 --channels 2
expect 1 analyze "$work/empty.raw" --rate 48000 --channels 2
expect 1 analyze "$work/odd.raw" --rate 48000 --channels 1
expect 1 analyze "$work/tone.raw" --rate 48000 --channels 7
# A start far past the end measures nothing rather than reading out of range.
expect 0 analyze "$work/tone.raw" --rate 48000 --channels 2 --from 1e300
grep -qx "channel 0: silence" "$work/out.txt" || { echo "audio-args-check: --from past the end" >&2; status=1; }
expect 1 render --seconds 0.1 --out "$work/no/such/dir/x.raw"
exit $status
