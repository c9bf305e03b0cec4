#!/usr/bin/env bash
# Runs qfnet's TLS commands against peers it starts itself: a pinned client against `openssl s_server`
# (the right pin talks, a wrong one is refused), `qfnet tls --listen` with a PKCS #12 identity serving
# `qfnet tls` and `openssl s_client`, and unreadable identity files.
# Usage: qfnet-tls-check.sh QFNET
set -euo pipefail
net="$1"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "qfnet-tls-check: $*" >&2; exit 1; }
command -v openssl >/dev/null || fail "openssl is not installed"

wait_for() { # file sed-pattern
  for _ in $(seq 1 100); do
    local value
    value="$(sed -n "$2" "$1" 2>/dev/null | head -1)"
    if [ -n "$value" ]; then echo "$value"; return 0; fi
    sleep 0.05
  done
  return 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj /CN=qfnet-check >/dev/null 2>&1 || fail "openssl could not make a certificate"
pin="$(openssl x509 -in "$work/cert.pem" -outform DER | openssl dgst -sha256 -r | cut -d' ' -f1)"
pin64="$(openssl x509 -in "$work/cert.pem" -outform DER | openssl dgst -sha256 -binary | openssl base64 -A)"

# openssl s_server reverses each line it receives.
port="$(free_port)"
openssl s_server -accept "127.0.0.1:$port" -cert "$work/cert.pem" -key "$work/key.pem" -rev -naccept 3 \
  >"$work/s_server.txt" 2>&1 &
pids+=($!)
wait_for "$work/s_server.txt" 's/^\(ACCEPT\).*/\1/p' >/dev/null || fail "s_server did not start: $(cat "$work/s_server.txt")"
"$net" tls 127.0.0.1 "$port" --pin-hex "$pin" --send $'hello\n' --out "$work/rev.bin" --wait 2 >"$work/pinned.txt" ||
  fail "pinned client: $(cat "$work/pinned.txt")"
grep -qx "opened peer-sha256=$pin" "$work/pinned.txt" || fail "no opened line: $(cat "$work/pinned.txt")"
grep -q "olleh" "$work/rev.bin" || fail "s_server's answer: $(cat "$work/rev.bin")"
"$net" tls 127.0.0.1 "$port" --pin "$pin64" --wait 1 >"$work/pinned64.txt" || fail "base64 pin: $(cat "$work/pinned64.txt")"
status=0
"$net" tls 127.0.0.1 "$port" --pin-hex "$(printf '%064d' 0)" --wait 3 >"$work/wrong.txt" || status=$?
[ "$status" -eq 1 ] || fail "a wrong pin exited $status"
[ "$(tail -1 "$work/wrong.txt")" = "state=3 error=certificate doesn't match pinned hash" ] ||
  fail "wrong pin: $(cat "$work/wrong.txt")"

# Our listener with a PKCS #12 identity, echoing.
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout pass:secret -out "$work/id.p12" ||
  fail "openssl could not make a PKCS #12 file"
"$net" tls --listen 0 --p12 "$work/id.p12" --password secret --echo --wait 15 >"$work/listen.txt" &
pids+=($!)
lport="$(wait_for "$work/listen.txt" 's/^listening port=\([0-9]*\)$/\1/p')" || fail "listen: $(cat "$work/listen.txt")"
grep -qx "identity sha256=$pin" "$work/listen.txt" || fail "identity line: $(cat "$work/listen.txt")"
"$net" tls 127.0.0.1 "$lport" --pin-hex "$pin" --send ping --out "$work/echo.bin" --wait 1 >"$work/ours.txt" ||
  fail "qfnet against qfnet: $(cat "$work/ours.txt")"
[ "$(cat "$work/echo.bin")" = "ping" ] || fail "echo came back as '$(cat "$work/echo.bin")'"
(printf 'from s_client\n'; sleep 1) | timeout 10 openssl s_client -connect "127.0.0.1:$lport" -quiet -no_ign_eof \
  >"$work/s_client.txt" 2>"$work/s_client.err" || true
grep -q "from s_client" "$work/s_client.txt" || fail "s_client got no echo: $(cat "$work/s_client.txt" "$work/s_client.err")"

# Identity files that can't serve.
printf 'not a bundle' >"$work/bad.p12"
status=0
"$net" tls --listen 0 --p12 "$work/bad.p12" >"$work/bad.txt" || status=$?
[ "$status" -eq 1 ] || fail "a bad PKCS #12 file exited $status"
grep -q "^error=can't read PKCS #12 data: " "$work/bad.txt" || fail "bad file: $(cat "$work/bad.txt")"
status=0
"$net" tls --listen 0 --p12 "$work/id.p12" --password wrong >"$work/badpw.txt" || status=$?
[ "$status" -eq 1 ] || fail "a wrong password exited $status"
grep -q "^error=can't read PKCS #12 data: " "$work/badpw.txt" || fail "wrong password: $(cat "$work/badpw.txt")"
echo "qfnet-tls-check: ok"
