#!/usr/bin/env python3
"""A stand-in game server on 127.0.0.1 for tests: a TLS stream of [u32 length][payload] frames with a
self-signed certificate (made with openssl), and a UDP socket for tagged datagrams (u32 counter, first 8
bytes of HMAC-SHA256). It writes a dev-ticket file for TARNHOLM_DEV_TICKET, plays the server's side of the
opening (hello, auth_tcp, UdpKey, datagram hello, auth_udp, player id, look, scene, status), keeps the
connection until the client leaves, and records every frame and datagram it receives as JSON lines.

Options change what it does: --refuse TEXT answers the hello with "auth_tcp|TEXT"; --wrong-pin writes a pin
that is not the certificate's; --bundle sends the opening's scene commands inside a (nested) bundle;
--notice sends notices; --others adds two other players and streams snapshots of one walking in a circle
(50 a second, one stale and one duplicate tick among them); --correction, once in the world, sends the state
that starts the client's prediction (epoch 1), then a correction every 50th input and a new epoch at input
100; --close-after S closes the stream S seconds after the world is entered. Input datagrams (type 5) are
recorded with their sequence, input count and the time since the first correction. --port N listens on
127.0.0.1:N for the stream and N + 1 for datagrams (the client's defaults with 25567), instead of ports the
system picks; --no-scene leaves the client in its boot scene after the opening (no scene command); --painter
opens in the character editor (the painter scene, then a green-bodied look and the entered status once the
client reports the scene loaded) and answers a save with "MirlSavedOnServer"; --items FILE replays item-event frames once the world
is entered: one frame a line in hex (type byte 9 first), blank lines and lines starting with # skipped. Every item-event frame the client sends is logged ("item-event TYPE ID
ITEMS") and recorded with its type, id and item count.

Resuming: "sys|Resume:World", "sys|Resume:World:Update" and "sys|Resume:Painter" are answered with the
player id and "sys|Resumed" (the client keeps its scenes). --drop-after S closes the first session's stream
S seconds after the world is entered (later sessions stay); --down S then refuses every new connection for S
seconds (accepted and closed at once), as a server that restarts; --down-refusals N refuses the first N new
connections after the drop the same way, however long the client waits between them; --say-after S:TEXT sends the command TEXT
S seconds after the world is entered (for example "sys|Kicked:Deleted"; repeat the option for several);
--refuse-after-drop TEXT answers the first hello after the drop with "auth_tcp|TEXT" (a server that came
back newer than the client), later ones as usual.

Usage: fake-game-server.py --ticket FILE [--record FILE] [--timeout S] [--port N] [options]
"""
import argparse, base64, hashlib, hmac, json, math, os, select, shutil, socket, ssl, struct, subprocess, sys, tempfile
import time, zlib

def log(text):
    print("fake-game-server: " + text, flush=True)

def make_certificate(folder):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=game.tarnholm.invalid"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    der = ssl.PEM_cert_to_DER_cert(open(cert).read())
    return key, cert, hashlib.sha256(der).digest()

def frame(payload):
    return struct.pack("<I", len(payload)) + payload

def command(text):
    return b"\x08" + text.encode()

def bundle(*frames):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = b"".join(struct.pack("<I", len(f)) + f for f in frames)
    return b"\x10" + packer.compress(data) + packer.flush()

def tag(key, payload, counter):
    body = payload + struct.pack("<I", counter)
    return body + hmac.new(key, body, hashlib.sha256).digest()[:8]

def read_item_frames(path):
    frames = []
    with open(path) as source:
        for line in source:
            line = line.strip()
            if line and not line.startswith("#"):
                frames.append(bytes.fromhex(line))
    return frames

class Session:
    def __init__(self, args, stream, udp, record):
        self.args, self.stream, self.udp, self.record = args, stream, udp, record
        self.token, self.client_key, self.server_key = os.urandom(8), os.urandom(32), os.urandom(32)
        self.client_address = None
        self.window = set()
        self.counter = 0
        self.buffer = b""
        self.in_world_at = None
        self.udp_confirmed = False
        self.corrected_at = None
        self.epoch = 1
        self.tick = 1000
        self.next_snapshot = 0.0

    def note(self, kind, **fields):
        if self.record:
            self.record.write(json.dumps({"kind": kind, **fields, "time": time.time()}) + "\n")
            self.record.flush()

    def send(self, *payloads):
        self.stream.sendall(b"".join(frame(p) for p in payloads))

    def send_datagram(self, payload):
        if self.client_address is None:
            return
        self.counter += 1
        self.udp.sendto(tag(self.server_key, payload, self.counter), self.client_address)

    def on_frame(self, payload):
        if not payload:
            return
        kind = payload[0]
        if kind == 8:
            text = payload[1:].decode("utf-8", "replace").rstrip("\r\n")
            self.note("command", text=text)
            self.on_command(text)
        elif kind == 2:
            self.note("hello", length=len(payload), version=payload[501:520].rstrip(b"\0").decode(),
                      ticketMatches=payload[1:500].rstrip(b"\0").decode("utf-8", "replace") == self.args.ticket_text)
            if len(payload) != 521:
                return
            refusal = self.args.refuse or self.args.pending_refusal
            self.args.pending_refusal = None
            if refusal:
                self.send(command("auth_tcp|" + refusal))
                return
            self.send(command("auth_tcp|Valid"), command("sys|UdpKey:%s:%s:%s" % (
                self.token.hex(), self.client_key.hex(), self.server_key.hex())))
        elif kind == 14:
            self.note("chat", text=payload[40:].decode("utf-8", "replace"))
        elif kind == 9 and len(payload) >= 112:
            event_type = struct.unpack_from("<I", payload, 4)[0]
            items = (len(payload) - 112) // 56
            log("item-event %d %s %d" % (event_type, payload[72:88].hex(), items))
            self.note("item-event", type=event_type, id=payload[72:88].hex(), items=items)
        else:
            self.note("frame", type=kind, length=len(payload))
            if kind == 7:
                self.enter_world()
            elif kind == 6 and self.args.painter:
                # The editor scene is up: the stored look, a green-bodied unicorn, then the status that says the
                # player has entered (the client then leaves its loading screen for the editor).
                status = bytearray(12)
                status[0], status[8] = 10, 1
                self.send(command("sys|LoadPlayerCustomsFromServer:" + PAINTER_LOOK), bytes(status))
                self.note("painter-look")

    def on_command(self, text):
        if text in ("sys|Resume:World", "sys|Resume:Painter", "sys|Resume:World:Update"):
            self.send(command("sys|SetMainPlayerSelfId:7"), command("sys|Resumed"))
            self.in_world_at = time.monotonic()
            return
        if self.args.painter and text.startswith("sys|SavePlayerCustomsOnServer:"):
            self.note("painter-saved")
            self.send(command("sys|MirlSavedOnServer"))
            return
        if self.args.painter and text == "sys|InToThePaintScene":
            self.send(command("sys|SetMainPlayerSelfId:7"), command("sys|LoadScene:Painter"))
            return
        if text == "sys|InToThePaintScene" and not self.args.no_scene:
            scene = [command("sys|SetMainPlayerSelfId:7"),
                     command('sys|LoadPlayerCustomsFromServer:{"race":1}'), command("sys|LoadScene:World")]
            if self.args.bundle:
                self.send(bundle(scene[0], bundle(scene[1], scene[2])))
            else:
                self.send(*scene)

    def enter_world(self):
        status = bytearray(12)
        status[0] = 10
        status[8] = 1
        extra = []
        if self.args.others:
            extra += [command("pl|CreatePlayer:8:{}"), command("pl|CreatePlayer:9:{}"), command("pl|SetRole:9:2")]
        if self.args.notice:
            extra += [command("notice|restart:90:update"), command("notice|admin:hello"), command("push_notifi|hi")]
        self.send(bytes(status), *extra)
        self.in_world_at = time.monotonic()
        if self.args.items:
            self.send(*read_item_frames(self.args.items))

    def on_datagram(self, data, address):
        if len(data) <= 12:
            self.note("datagram-refused", reason="short")
            return
        body, received = data[:-8], data[-8:]
        if not hmac.compare_digest(hmac.new(self.client_key, body, hashlib.sha256).digest()[:8], received):
            self.note("datagram-refused", reason="tag")
            return
        counter = struct.unpack("<I", body[-4:])[0]
        if counter == 0 or counter in self.window:
            self.note("datagram-refused", reason="counter", counter=counter)
            return
        self.window.add(counter)
        payload = body[:-4]
        if payload[:1] == b"\x05" and len(payload) >= 6:
            sequence = struct.unpack("<I", payload[1:5])[0]
            trailer = payload[6 + 5 * payload[5]:]
            pitch = struct.unpack("<b", trailer[2:3])[0] if len(trailer) >= 5 else None
            self.note("datagram", type=5, counter=counter, length=len(payload), sequence=sequence, inputs=payload[5],
                      pitch=pitch,
                      since_correction=None if self.corrected_at is None else time.monotonic() - self.corrected_at)
            self.on_input(sequence)
        else:
            self.note("datagram", type=payload[0] if payload else -1, counter=counter, length=len(payload))
        self.client_address = address
        if payload[:1] == b"\x02" and payload[1:] == self.token and not self.udp_confirmed:
            self.udp_confirmed = True
            self.send(command("auth_udp|Valid"))

    def correction(self, acknowledged, state=bytes(145)):
        self.send_datagram(bytes([7]) + struct.pack("<II", 0, acknowledged) + bytes([self.epoch]) + state)
        self.note("correction", acknowledged=acknowledged, epoch=self.epoch)

    def on_input(self, sequence):
        if not self.args.correction:
            return
        if sequence == 100:
            self.epoch += 1
            self.correction(sequence)
        elif sequence % 50 == 0:
            self.correction(sequence)

    def snapshot(self, tick, angle):
        # Player 9 walks a circle of radius 3 around (4, 0, 4), facing along it.
        position = struct.pack("<fff", 4 + 3 * math.sin(angle), 0.0, 4 + 3 * math.cos(angle))
        yaw = int((math.degrees(angle) + 90) % 360 / 360 * 65536) & 0xFFFF
        speed_half = 0x4000  # 2.0 as a half float
        record = position + struct.pack("<HHH", yaw, 0, speed_half) + bytes([1, 1]) + struct.pack("<H", 0) + bytes(3)
        return bytes([6]) + struct.pack("<I", tick) + bytes([1]) + struct.pack("<H", 9) + record

    def update(self):
        """Timed sends once in the world and the client's datagram address is known."""
        if self.in_world_at is None or self.client_address is None:
            return
        now = time.monotonic()
        if self.args.correction and self.corrected_at is None:
            self.corrected_at = now
            self.correction(0)
        if self.args.others and now >= self.next_snapshot:
            self.next_snapshot = now + 0.02
            self.tick += 1
            self.send_datagram(self.snapshot(self.tick, self.tick * 0.02))
            if self.tick % 100 == 0:  # a stale tick and a repeated one: the client ignores the first
                self.send_datagram(self.snapshot(self.tick - 3, 0.0))
                self.send_datagram(self.snapshot(self.tick, self.tick * 0.02))

    def pump(self, data):
        self.buffer += data
        while len(self.buffer) >= 4:
            length = struct.unpack("<I", self.buffer[:4])[0]
            if len(self.buffer) < 4 + length:
                break
            payload, self.buffer = self.buffer[4:4 + length], self.buffer[4 + length:]
            self.on_frame(payload)

PAINTER_LOOK = json.dumps({"BodyColor0": {"_r": 0.1, "_g": 0.9, "_b": 0.1, "_a": 1},
                           "BodyColor1": {"_r": 0.1, "_g": 0.9, "_b": 0.1, "_a": 1}, "Race": 1,
                           "PlayerName": "Painter"}, separators=(",", ":"))

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ticket", required=True)
    parser.add_argument("--record")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--refuse")
    parser.add_argument("--wrong-pin", action="store_true")
    parser.add_argument("--bundle", action="store_true")
    parser.add_argument("--notice", action="store_true")
    parser.add_argument("--others", action="store_true")
    parser.add_argument("--correction", action="store_true")
    parser.add_argument("--close-after", type=float)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--no-scene", action="store_true")
    parser.add_argument("--items")
    parser.add_argument("--drop-after", type=float)
    parser.add_argument("--down", type=float, default=0)
    parser.add_argument("--down-refusals", type=int, default=0)
    parser.add_argument("--say-after", action="append", default=[])
    parser.add_argument("--refuse-after-drop")
    # Opens in the character editor with PAINTER_LOOK and answers a save with "MirlSavedOnServer".
    parser.add_argument("--painter", action="store_true")
    args = parser.parse_args()
    args.pending_refusal = None

    # The key pair lives on disk only until the TLS context has read it: the checks end this server with a
    # signal, so nothing after this point would get to remove it.
    folder = tempfile.mkdtemp(prefix="fake-game-server-")
    try:
        key, cert, pin = make_certificate(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(4)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", args.port + 1 if args.port else 0))
    if args.wrong_pin:
        pin = hashlib.sha256(b"not the certificate").digest()
    ticket = {"host": "127.0.0.1", "tcpPort": listener.getsockname()[1], "udpPort": udp.getsockname()[1],
              "ticket": "fake-ticket-" + os.urandom(6).hex(), "pin": base64.b64encode(pin).decode()}
    args.ticket_text = ticket["ticket"]
    with open(args.ticket + ".tmp", "w") as out:
        json.dump(ticket, out)
    os.replace(args.ticket + ".tmp", args.ticket)
    log("listening on 127.0.0.1:%d, datagrams on %d" % (ticket["tcpPort"], ticket["udpPort"]))
    record = open(args.record, "a") if args.record else None

    deadline = time.monotonic() + args.timeout
    session = None
    dropped = False
    down_until = 0.0
    refusals_left = 0
    sayings = []
    for item in args.say_after:
        seconds, _, text = item.partition(":")
        sayings.append((float(seconds), text))
    while time.monotonic() < deadline:
        sockets = [listener, udp] + ([session.stream] if session else [])
        readable, _, _ = select.select(sockets, [], [], 0.01)
        if listener in readable:
            raw, _ = listener.accept()
            refused = refusals_left > 0 or time.monotonic() < down_until
            refusals_left = max(0, refusals_left - 1)
            if refused:
                if record:
                    record.write(json.dumps({"kind": "refused-while-down"}) + "\n")
                    record.flush()
                raw.close()
                continue
            try:
                raw.settimeout(10)
                stream = context.wrap_socket(raw, server_side=True)
                stream.setblocking(False)
            except (ssl.SSLError, OSError) as error:
                log("handshake failed: %s" % error)
                if record:
                    record.write(json.dumps({"kind": "handshake-failed"}) + "\n")
                    record.flush()
                raw.close()
                continue
            session = Session(args, stream, udp, record)
            session.note("connected")
        if udp in readable:
            data, address = udp.recvfrom(4096)
            if session and address[0] == "127.0.0.1":
                session.on_datagram(data, address)
        if session and session.stream in readable:
            try:
                while True:
                    data = session.stream.recv(65536)
                    if not data:
                        session.note("closed")
                        session.stream.close()
                        session = None
                        break
                    session.pump(data)
                    if not session.stream.pending():
                        break
            except (ssl.SSLWantReadError, BlockingIOError):
                pass
            except (ssl.SSLError, OSError):
                session.note("closed")
                session = None
        if session:
            session.update()
        if session and args.close_after is not None and session.in_world_at is not None and \
                time.monotonic() - session.in_world_at > args.close_after:
            session.note("server-closed")
            session.stream.close()
            session = None
        if session and args.drop_after is not None and not dropped and session.in_world_at is not None and \
                time.monotonic() - session.in_world_at > args.drop_after:
            dropped = True
            session.note("server-dropped")
            session.stream.close()
            session = None
            down_until = time.monotonic() + args.down
            refusals_left = args.down_refusals
            args.pending_refusal = args.refuse_after_drop
        if session and session.in_world_at is not None:
            for item in [s for s in sayings if time.monotonic() - session.in_world_at > s[0]]:
                sayings.remove(item)
                session.note("said", text=item[1])
                session.send(command(item[1]))
    log("timed out")

if __name__ == "__main__":
    main()
