#!/usr/bin/env bash
# Runs qfgametool's browser-signin and http commands end to end on 127.0.0.1: a python client plays the
# browser tab against the listener, and a python server answers the HTTP client.
# Usage: gametool-web-check.sh QFGAMETOOL
set -euo pipefail
tool="$1"
fail() { echo "gametool-web-check: $*" >&2; exit 1; }
work="$(mktemp -d)"
server=""
signin=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -z "$signin" ] || kill "$signin" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# The listener: three lines at once, a 404 for anything but the callback, the page and "query=".
"$tool" browser-signin --wait 20 >"$work/signin.out" 2>"$work/signin.err" &
signin=$!
for _ in $(seq 200); do grep -q '^challenge=' "$work/signin.out" 2>/dev/null && break; sleep 0.05; done
grep -q '^challenge=' "$work/signin.out" || fail "browser-signin printed no challenge: $(cat "$work/signin.out")"
python3 - "$work/signin.out" <<'PY' || fail "the browser tab's checks failed"
import base64, hashlib, socket, sys
lines = dict(l.rstrip("\n").split("=", 1) for l in open(sys.argv[1]) if "=" in l)
port, verifier, challenge = int(lines["port"]), lines["verifier"], lines["challenge"]
want = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
assert len(verifier) == 43 and challenge == want, (verifier, challenge, want)
def get(target):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode())
    data = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            return data.decode()
        data += chunk
icon = get("/favicon.ico")
assert icon.startswith("HTTP/1.1 404 Not Found\r\n") and icon.endswith("\r\n\r\nNot found"), icon
page = get("/callback?code=a%2Bb&state=1")
assert page.startswith("HTTP/1.1 200 OK\r\n") and "<h1>Signed in</h1>" in page, page
PY
wait "$signin" || fail "browser-signin exited $? after the callback"
signin=""
grep -qx 'query=code=a%2Bb&state=1' "$work/signin.out" || fail "no query line: $(cat "$work/signin.out")"
status=0
"$tool" browser-signin --wait 0.2 >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "browser-signin without a callback exited $status, wanted 1"

# The HTTP client: method, headers and body out; status, cookies and body back.
cat >"$work/server.py" <<'PY'
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode()
        text = "%s %s ct=%s auth=%s cookie=%s body=%s" % (self.command, self.path, self.headers.get("Content-Type"),
            self.headers.get("Authorization"), self.headers.get("Cookie"), body)
        self.send_response(201 if self.command == "POST" else 404)
        self.send_header("Set-Cookie", "refreshToken=abc; Path=/; HttpOnly")
        self.send_header("set-cookie", "other=1")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text.encode())
    do_GET = do_POST = do_PUT = answer
    def log_message(self, *args): pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_port, flush=True)
server.serve_forever()
PY
python3 "$work/server.py" >"$work/port" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port="$(cat "$work/port")"
[ -n "$port" ] || fail "the test server didn't start"
out="$("$tool" http POST "http://127.0.0.1:$port/auth/token" --content-type application/json \
  --authorization 'Bearer t' --cookie 'refreshToken=old' --data '{"a":1}' --timeout-ms 5000)" \
  || fail "http POST failed: $out"
expected='status=201
error=
cookie=refreshToken=abc; Path=/; HttpOnly
cookie=other=1
POST /auth/token ct=application/json auth=Bearer t cookie=refreshToken=old body={"a":1}'
[ "$out" = "$expected" ] || fail "http POST printed '$out'"
out="$("$tool" http delete "http://127.0.0.1:$port/x")" || fail "a 404 answer is no error: $out"
case "$out" in "status=404"*"GET /x ct=None auth=None cookie=None body=") ;; *) fail "http delete printed '$out'";; esac
kill "$server"; wait "$server" 2>/dev/null || true; server=""
status=0
out="$("$tool" http GET "http://127.0.0.1:$port/gone" --timeout-ms 3000)" || status=$?
[ "$status" -eq 1 ] || fail "a refused connection exited $status"
case "$out" in "status=0"*"error="?*) ;; *) fail "a refused connection printed '$out'";; esac
status=0
"$tool" http GET >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "http without a URL exited $status, wanted 2"
echo "gametool-web-check: ok"
