#!/usr/bin/env python3
"""A stand-in for the player's browser in tests: it watches the player's output for the line that a run
with TARNHOLM_NO_BROWSER writes instead of opening a browser ("browser: URL"), opens that address, follows
the web API's redirects (at most 8, loopback addresses only) to the game's loopback callback, and keeps the
page the game answers with.

Usage: fake-browser.py --watch PLAYER_OUTPUT --page OUT [--timeout S]
Exit status: 0 with the page written; 1 when no address appeared in time or a request failed.
"""
import argparse, http.client, sys, time, urllib.parse

def log(text):
    print("fake-browser: " + text, file=sys.stderr, flush=True)

def wait_for_address(path, deadline):
    while time.monotonic() < deadline:
        try:
            with open(path, encoding="utf-8", errors="replace") as source:
                for line in source:
                    at = line.find("browser: ")
                    if at >= 0:
                        return line[at + len("browser: "):].strip()
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return None

def fetch(address, deadline):
    for _ in range(9):
        url = urllib.parse.urlsplit(address)
        if url.scheme != "http" or url.hostname not in ("127.0.0.1", "localhost"):
            raise ValueError("not a loopback address: " + address)
        connection = http.client.HTTPConnection(url.hostname, url.port or 80,
                                                timeout=max(1.0, deadline - time.monotonic()))
        target = url.path + ("?" + url.query if url.query else "")
        connection.request("GET", target, headers={"User-Agent": "fake-browser"})
        answer = connection.getresponse()
        body = answer.read()
        connection.close()
        if answer.status in (301, 302, 303, 307, 308):
            address = urllib.parse.urljoin(address, answer.getheader("Location", ""))
            log("redirected to %s" % address)
            continue
        return answer.status, body
    raise ValueError("too many redirects")

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--watch", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout
    address = wait_for_address(args.watch, deadline)
    if address is None:
        log("no 'browser: ' line in %s" % args.watch)
        return 1
    log("opening %s" % address)
    try:
        status, body = fetch(address, deadline)
    except (OSError, ValueError, http.client.HTTPException) as error:
        log("failed: %s" % error)
        return 1
    with open(args.page, "wb") as out:
        out.write(body)
    log("page %d, %d bytes" % (status, len(body)))
    return 0

if __name__ == "__main__":
    sys.exit(main())
