#!/usr/bin/env python3
"""A stand-in update server for tests: serves a release folder made by make-update-release.py.

  fake-update-server.py RELEASE_DIR --port P [--latest TEXT] [--chunk-404 N] [--chunk-flip]
                        [--manifest-flip] [--chunk-extra N] [--delay-ms D]

Listens on 127.0.0.1 (port 0 picks a free one) and prints "listening on PORT" once ready. Answers
  /update/linux-x64/latest       RELEASE_DIR/latest, or TEXT when --latest is given
  /update/linux-x64/manifests/S  RELEASE_DIR/manifests/S
  /update/linux-x64/chunks/H     RELEASE_DIR/chunks/H
with the exact bytes and no Content-Encoding, anything else with 404. Each request is logged to standard
error as "GET PATH STATUS".
  --chunk-404 N     the N-th chunk name in sorted order (from 0) always answers 404
  --chunk-flip      every chunk body has its last byte changed
  --manifest-flip   every manifest has one body byte changed (the signature no longer holds)
  --chunk-extra N   every chunk body gets N bytes more
  --delay-ms D      every chunk answer waits D ms first
"""
import argparse
import http.server
import os
import sys
import time

PREFIX = "/update/linux-x64/"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--latest")
    parser.add_argument("--chunk-404", type=int, default=-1)
    parser.add_argument("--chunk-flip", action="store_true")
    parser.add_argument("--manifest-flip", action="store_true")
    parser.add_argument("--chunk-extra", type=int, default=0)
    parser.add_argument("--delay-ms", type=int, default=0)
    options = parser.parse_args()
    release = os.path.abspath(options.release)
    chunk_dir = os.path.join(release, "chunks")

    def chunk_names():
        # Read on each request: a test may add a release while the server runs.
        return sorted(os.listdir(chunk_dir)) if os.path.isdir(chunk_dir) else []

    def read(path):
        try:
            with open(path, "rb") as handle:
                return handle.read()
        except OSError:
            return None

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def answer(self, status, body, delay=0):
            if delay:
                time.sleep(delay / 1000.0)
            sys.stderr.write("GET %s %d\n" % (self.path, status))
            sys.stderr.flush()
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except OSError:
                pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if not path.startswith(PREFIX):
                return self.answer(404, b"")
            rest = path[len(PREFIX):]
            body = None
            if rest == "latest":
                body = options.latest.encode() if options.latest is not None else read(os.path.join(release, "latest"))
            elif rest.startswith("manifests/") and "/" not in rest[10:] and rest[10:] not in ("", ".", ".."):
                body = read(os.path.join(release, "manifests", rest[10:]))
                if body is not None and options.manifest_flip:
                    cut = body.index(b"\n") + 1
                    body = body[:cut] + bytes([body[cut] ^ 1]) + body[cut + 1:]
            elif rest.startswith("chunks/") and rest[7:] in chunk_names():
                names = chunk_names()
                missing = names[options.chunk_404] if 0 <= options.chunk_404 < len(names) else None
                if rest[7:] != missing:
                    body = read(os.path.join(chunk_dir, rest[7:]))
                    if body is not None and options.chunk_flip and body:
                        body = body[:-1] + bytes([body[-1] ^ 0x55])
                    if body is not None:
                        body += b"\0" * options.chunk_extra
            if body is None:
                return self.answer(404, b"")
            self.answer(200, body, options.delay_ms if rest.startswith("chunks/") else 0)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    print("listening on %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
