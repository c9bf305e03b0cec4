#!/usr/bin/env bash
# Runs qfnet against loopback peers it starts itself (its own listener and UDP echo, python3's
# http.server): usage errors exit 2; a TCP echo, a refused connect, a UDP echo, and HTTP GETs, a 404
# download, downloads stopped mid-transfer and a refused scheme print their key=value lines and exit 0
# or 1 as they should. TLS: a pinned client against `openssl s_server` (the right pin talks, a wrong one is
# refused), `qfnet tls --listen` with a PKCS #12 identity serving `qfnet tls` and `openssl s_client`, and
# identity files that can't serve.
# Usage: qfnet-check.sh QFNET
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
fail() { echo "qfnet-check: $*" >&2; exit 1; }
for name in http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY; do unset "$name"; done

# Waits up to 5 s for a line matching the pattern in a file and prints its first capture.
wait_for() { # file sed-pattern
  for _ in $(seq 1 100); do
    local value
    value="$(sed -n "$2" "$1" 2>/dev/null | head -1)"
    if [ -n "$value" ]; then echo "$value"; return 0; fi
    sleep 0.05
  done
  return 1
}

status=0
"$net" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "no arguments exited $status, not 2"
status=0
"$net" connect 127.0.0.1 notaport >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a bad port exited $status, not 2"
# Missing arguments say what is missing on a line of their own before the usage.
status=0
"$net" http GET 2>"$work/usage.txt" >/dev/null || status=$?
[ "$status" -eq 2 ] || fail "http without a URL exited $status, not 2"
[ "$(head -1 "$work/usage.txt")" = "qfnet: http wants METHOD and URL" ] || fail "usage: $(head -1 "$work/usage.txt")"

# TCP: an echoing listener and a client that sends, reads the echo back and ends on its own.
"$net" listen 0 --echo --once --wait 10 >"$work/listen.txt" &
pids+=($!)
port="$(wait_for "$work/listen.txt" 's/^listening port=\([0-9]*\)$/\1/p')" || fail "listen printed no port"
"$net" connect 127.0.0.1 "$port" --send hello --out "$work/echo.bin" --wait 1 >"$work/connect.txt" ||
  fail "connect to the listener failed: $(cat "$work/connect.txt")"
grep -qx "event=opened peer=127.0.0.1:$port" "$work/connect.txt" || fail "no opened line: $(cat "$work/connect.txt")"
[ "$(cat "$work/echo.bin")" = "hello" ] || fail "the echo came back as '$(cat "$work/echo.bin")'"
[ "$(tail -1 "$work/connect.txt")" = "state=1 error=" ] || fail "connect's last line: $(tail -1 "$work/connect.txt")"

# A refused connect: the system's text and exit 1.
status=0
"$net" connect 127.0.0.1 1 --wait 2 >"$work/refused.txt" || status=$?
[ "$status" -eq 1 ] || fail "a refused connect exited $status"
[ "$(tail -1 "$work/refused.txt")" = "state=3 error=Connection refused (111)" ] || fail "refused: $(cat "$work/refused.txt")"

# UDP: an echo socket and a sender that waits for the answer.
"$net" udp 127.0.0.1:0 --echo --once --wait 10 >"$work/udp.txt" &
pids+=($!)
uport="$(wait_for "$work/udp.txt" 's/^bound port=\([0-9]*\)$/\1/p')" || fail "udp printed no port"
"$net" udp 127.0.0.1:0 --to "127.0.0.1:$uport" --send ping --once --wait 5 >"$work/udp-send.txt" ||
  fail "udp send failed"
grep -q "^event=datagram from=127.0.0.1:$uport bytes=4$" "$work/udp-send.txt" || fail "no echo: $(cat "$work/udp-send.txt")"

# HTTP against python3's server over a folder of its own.
mkdir -p "$work/site/folder"
printf 'hi there' >"$work/site/index.txt"
(cd "$work/site" && exec python3 -u -m http.server 0 --bind 127.0.0.1) >"$work/http.txt" 2>&1 &
pids+=($!)
hport="$(wait_for "$work/http.txt" 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p')" || fail "no http.server port"
base="http://127.0.0.1:$hport"

"$net" http GET "$base/index.txt" --progress --out "$work/got.txt" >"$work/get.txt" || fail "GET: $(cat "$work/get.txt")"
grep -qx "progress done=8 total=8" "$work/get.txt" || fail "no progress line: $(cat "$work/get.txt")"
[ "$(tail -1 "$work/get.txt")" = "result=0 status=200 url=$base/index.txt error=" ] || fail "GET: $(tail -1 "$work/get.txt")"
[ "$(cat "$work/got.txt")" = "hi there" ] || fail "GET body: $(cat "$work/got.txt")"

"$net" http GET "$base/folder" --max-redirects 0 >"$work/redirect.txt" || fail "redirect: $(cat "$work/redirect.txt")"
grep -q "^result=0 status=301 url=$base/folder error=$" "$work/redirect.txt" || fail "redirect: $(cat "$work/redirect.txt")"
"$net" http GET "$base/folder" >"$work/followed.txt" || fail "followed: $(cat "$work/followed.txt")"
grep -q "^result=0 status=200 url=$base/folder/ error=$" "$work/followed.txt" || fail "followed: $(cat "$work/followed.txt")"

printf 'kept' >"$work/target.bin"
"$net" http GET "$base/missing" --download "$work/target.bin" >"$work/404.txt" || fail "404: $(cat "$work/404.txt")"
grep -q "^result=0 status=404 " "$work/404.txt" || fail "404: $(cat "$work/404.txt")"
[ "$(cat "$work/target.bin")" = "kept" ] || fail "a 404 download touched the target"
[ ! -e "$work/target.bin.download" ] || fail "a 404 download left its .download file"

# A download stopped mid-transfer (cancelled, or the tool interrupted) keeps the old target and leaves
# no .download behind. The peer is a listener that accepts and never answers.
"$net" listen 0 --wait 20 >"$work/silent.txt" &
pids+=($!)
sport="$(wait_for "$work/silent.txt" 's/^listening port=\([0-9]*\)$/\1/p')" || fail "the silent listener printed no port"
status=0
"$net" http GET "http://127.0.0.1:$sport/big" --download "$work/target.bin" --cancel-after 0.3 >"$work/cancel.txt" ||
  status=$?
[ "$status" -eq 1 ] || fail "a cancelled download exited $status"
[ "$(tail -1 "$work/cancel.txt")" = "result=1 status=0 url=http://127.0.0.1:$sport/big error=cancelled" ] ||
  fail "cancel: $(tail -1 "$work/cancel.txt")"
"$net" http GET "http://127.0.0.1:$sport/big" --download "$work/target.bin" >"$work/interrupted.txt" &
http_pid=$!
wait_for "$work/interrupted.txt" 's/^\(event=sent\).*/\1/p' >/dev/null || fail "the interrupted download never started"
for _ in $(seq 1 100); do [ -e "$work/target.bin.download" ] && break; sleep 0.05; done
[ -e "$work/target.bin.download" ] || fail "the interrupted download wrote no .download file"
kill -TERM "$http_pid"
status=0
wait "$http_pid" || status=$?
[ "$status" -eq 1 ] || fail "an interrupted download exited $status"
grep -q "^result=1 .* error=cancelled$" "$work/interrupted.txt" || fail "interrupted: $(cat "$work/interrupted.txt")"
[ "$(cat "$work/target.bin")" = "kept" ] || fail "a stopped download touched the target"
[ ! -e "$work/target.bin.download" ] || fail "a stopped download left its .download file"

# Control characters of a URL never break the one-line-per-event output.
status=0
"$net" http GET $'http://127.0.0.1/a\r\nresult=0' >"$work/crlf.txt" || status=$?
[ "$status" -eq 1 ] || fail "a URL with CR LF exited $status"
[ "$(grep -c '^result=' "$work/crlf.txt")" -eq 1 ] || fail "a URL with CR LF split its line: $(cat "$work/crlf.txt")"
grep -q '^result=3 status=0 url=http://127.0.0.1/a\\x0d\\x0aresult=0 ' "$work/crlf.txt" || fail "crlf: $(cat "$work/crlf.txt")"

status=0
"$net" http GET "ftp://127.0.0.1/x" >"$work/ftp.txt" || status=$?
[ "$status" -eq 1 ] || fail "an ftp URL exited $status"
[ "$(tail -1 "$work/ftp.txt")" = "result=3 status=0 url=ftp://127.0.0.1/x error=not an http/https URL: ftp://127.0.0.1/x" ] ||
  fail "ftp: $(tail -1 "$work/ftp.txt")"
# TLS ----------------------------------------------------------------------------------------------------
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
# A file of its own: the shell truncates a reused name only once the child runs, so waiting on the TCP
# listener's old file could read its stale port. The identity line follows the port line.
"$net" tls --listen 0 --p12 "$work/id.p12" --password secret --echo --wait 15 >"$work/tls-listen.txt" &
pids+=($!)
lport="$(wait_for "$work/tls-listen.txt" 's/^listening port=\([0-9]*\)$/\1/p')" || fail "listen: $(cat "$work/tls-listen.txt")"
identity="$(wait_for "$work/tls-listen.txt" 's/^identity sha256=\(.*\)$/\1/p')" || fail "no identity line: $(cat "$work/tls-listen.txt")"
[ "$identity" = "$pin" ] || fail "identity line: $(cat "$work/tls-listen.txt")"
"$net" tls 127.0.0.1 "$lport" --pin-hex "$pin" --send ping --out "$work/echo.bin" --wait 1 >"$work/ours.txt" ||
  fail "qfnet against qfnet: $(cat "$work/ours.txt")"
[ "$(cat "$work/echo.bin")" = "ping" ] || fail "echo came back as '$(cat "$work/echo.bin")'"
# s_client ends when its input does: the input stays open until the echo is back (up to 10 s on a busy machine).
(printf 'from s_client\n'
  for _ in $(seq 1 100); do grep -q "from s_client" "$work/s_client.txt" 2>/dev/null && break; sleep 0.1; done) |
  timeout 20 openssl s_client -connect "127.0.0.1:$lport" -quiet -no_ign_eof >"$work/s_client.txt" 2>"$work/s_client.err" || true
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
echo "qfnet-check: ok"
