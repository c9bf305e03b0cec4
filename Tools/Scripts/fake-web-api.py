#!/usr/bin/env python3
"""A stand-in for the game's web API on 127.0.0.1 for tests: the sign-in endpoints the load screen uses.

  GET  /auth/providers        the provider list (--providers JSON, else two providers)
  GET  /auth/{id}/start       the browser's start page: 302 to http://127.0.0.1:{port}/callback?code=...
                              (or ?error=...&message=... with --browser-error), keeping the challenge
  POST /auth/token            {"code", "verifier"}: the PKCE check (base64url of SHA-256 of the verifier
                              must be the start page's challenge), then the sign-in answer
  POST /auth/refresh-token    Cookie refreshToken=...: the sign-in answer when the token is the current one
  POST /auth/game-ticket      Authorization = the bare JWT: {"ticket", "pin"} (from --game-ticket FILE, the
                              fake game server's dev-ticket file, else made up)
  POST /auth/ticket           Authorization = the bare JWT: {"ticket"} for the account page

A sign-in answer is {"jwtToken", "role", "guid", "created"} with a new refresh token in
"Set-Cookie: refreshToken=...; Path=/; HttpOnly"; every earlier token stops being accepted. Failures are
{"title", "detail"} bodies. --fail PATH=STATUS[:TITLE[:DETAIL]] answers the next request of that path so
(repeat the option to script several; each is used once). Every request is appended to --log as a JSON line
(method, path, query, time, headers, body, status, pkce). --port-file receives the listening port once it listens.

For the reconnect: --ticket-401 N answers the N game-ticket requests after the first granted one with 401
(an expired JWT); POST /fake/ticket-401?count=N sets that count at any time. --refresh-status S answers every
refresh with S (a failure body for 4xx and 5xx) once a first sign-in was granted. --delay PATH=S waits S
seconds before answering each request of the path (repeat the option for several paths).

Usage: fake-web-api.py --port-file FILE [--log FILE] [--token T] [--game-ticket FILE] [--fail ...] [--timeout S]
"""
import argparse, base64, hashlib, json, os, secrets, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

def log(text):
    print("fake-web-api: " + text, file=sys.stderr, flush=True)

def challenge_of(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()

class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.refresh = args.token or ""
        self.jwt = "jwt-" + secrets.token_hex(8)
        self.codes = {}  # code -> challenge
        self.failures = []
        for item in args.fail or []:
            path, _, rest = item.partition("=")
            parts = rest.split(":", 2)
            self.failures.append((path, int(parts[0]), parts[1] if len(parts) > 1 else "",
                                  parts[2] if len(parts) > 2 else ""))
        self.log = open(args.log, "a") if args.log else None
        self.tickets_granted = 0
        self.ticket_401 = args.ticket_401
        self.signed_in_once = False
        self.delays = {}
        for item in args.delay or []:
            path, _, seconds = item.partition("=")
            self.delays[path] = float(seconds)

    def take_failure(self, path):
        for index, failure in enumerate(self.failures):
            if failure[0] == path:
                return self.failures.pop(index)
        return None

    def record(self, entry):
        if self.log:
            self.log.write(json.dumps(entry) + "\n")
            self.log.flush()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *arguments):
        pass

    def answer(self, status, body=None, headers=()):
        data = b"" if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if body is not None and not isinstance(body, bytes):
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.entry["status"] = status

    def signed_in(self, state):
        # Called with the lock held: a new refresh token replaces the old one.
        state.refresh = "rt-" + secrets.token_urlsafe(24)
        state.jwt = "jwt-" + secrets.token_hex(8)
        state.signed_in_once = True
        self.entry["issued"] = state.refresh
        body = {"jwtToken": state.jwt, "role": 2, "guid": "guid-7", "created": False}
        self.answer(200, body, [("Set-Cookie", "refreshToken=%s; Path=/; HttpOnly" % state.refresh),
                                ("Set-Cookie", "theme=dark; Path=/")])

    def handle_any(self, method):
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.entry = {"method": method, "path": url.path, "query": url.query, "time": time.time(),
                      "headers": {k.lower(): v for k, v in self.headers.items()},
                      "body": body.decode("utf-8", "replace")}
        if url.path in state.delays:
            time.sleep(state.delays[url.path])
        try:
            with state.lock:
                self.route(state, method, url, body)
        finally:
            state.record(self.entry)

    def route(self, state, method, url, body):
        failure = state.take_failure(url.path)
        if failure is not None:
            _, status, title, detail = failure
            self.answer(status, {"title": title, "detail": detail} if title else b"")
            return
        parts = url.path.split("/")
        if method == "POST" and url.path == "/fake/ticket-401":
            state.ticket_401 = int(urllib.parse.parse_qs(url.query).get("count", ["0"])[0])
            self.answer(204)
            return
        if url.path == "/auth/refresh-token" and state.args.refresh_status and state.signed_in_once:
            status = state.args.refresh_status
            self.answer(status, {"title": "Refused", "detail": ""} if status >= 400 else b"")
            return
        if url.path == "/auth/game-ticket" and state.tickets_granted > 0 and state.ticket_401 > 0:
            state.ticket_401 -= 1
            self.answer(401, {"title": "Unauthorized", "detail": "expired"})
            return
        if method == "GET" and url.path == "/auth/providers":
            self.answer(200, json.loads(state.args.providers))
        elif method == "GET" and len(parts) == 4 and parts[1] == "auth" and parts[3] == "start":
            query = urllib.parse.parse_qs(url.query)
            port = int(query.get("port", ["0"])[0])
            challenge = query.get("challenge", [""])[0]
            if state.args.browser_error:
                target = "http://127.0.0.1:%d/callback?%s" % (port, urllib.parse.urlencode(
                    {"error": state.args.browser_error, "message": "The provider said no"}))
            else:
                code = secrets.token_urlsafe(16)
                state.codes[code] = challenge
                target = "http://127.0.0.1:%d/callback?code=%s" % (port, code)
            self.answer(302, b"", [("Location", target)])
        elif method == "POST" and url.path == "/auth/token":
            try:
                request = json.loads(body)
                code, verifier = request["code"], request["verifier"]
            except (ValueError, KeyError, TypeError):
                self.answer(400, {"title": "Bad Request", "detail": "not a token request"})
                return
            challenge = state.codes.pop(code, None)
            self.entry["pkce"] = challenge is not None and challenge_of(verifier) == challenge
            if not self.entry["pkce"]:
                self.answer(400, {"title": "Bad Request", "detail": "code or verifier"})
                return
            self.signed_in(state)
        elif method == "POST" and url.path == "/auth/refresh-token":
            cookie = self.headers.get("Cookie") or ""
            token = cookie[len("refreshToken="):] if cookie.startswith("refreshToken=") else None
            if not token or token != state.refresh:
                self.answer(400, {"title": "Invalid token", "detail": ""})
                return
            self.signed_in(state)
        elif method == "POST" and url.path in ("/auth/game-ticket", "/auth/ticket"):
            if self.headers.get("Authorization") != state.jwt:
                self.answer(401, {"title": "Unauthorized", "detail": ""})
                return
            if url.path == "/auth/ticket":
                self.answer(200, {"ticket": "account-" + secrets.token_hex(8)})
                return
            ticket = {"ticket": "ticket-" + secrets.token_hex(8), "pin": ""}
            if state.args.game_ticket:
                with open(state.args.game_ticket) as source:
                    made = json.load(source)
                ticket = {"ticket": made["ticket"], "pin": made["pin"]}
            state.tickets_granted += 1
            self.answer(200, ticket)
        else:
            self.answer(404, {"title": "Not Found", "detail": url.path})

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log")
    parser.add_argument("--token", help="the refresh token accepted at first")
    parser.add_argument("--game-ticket")
    parser.add_argument("--providers", default=json.dumps([
        {"id": "google", "name": "Google", "color": "#4285F4"},
        {"id": "discord", "name": "Discord", "color": "#5865F2"}]))
    parser.add_argument("--browser-error")
    parser.add_argument("--fail", action="append")
    parser.add_argument("--ticket-401", type=int, default=0)
    parser.add_argument("--refresh-status", type=int, default=0)
    parser.add_argument("--delay", action="append")
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.state = State(args)
    with open(args.port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    log("listening on 127.0.0.1:%d" % server.server_address[1])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    time.sleep(args.timeout)
    log("timed out")

if __name__ == "__main__":
    main()
