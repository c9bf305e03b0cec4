#!/usr/bin/env python3
"""Makes an update release of a client folder, laid out as the update server serves it.

  make-update-release.py --key PEM --serial S --version V --exe P SRC OUT
      Every file below SRC becomes a manifest file under its path (files listed by lowercased path),
      cut into chunks of at most 1 MiB, each packed as raw DEFLATE (zlib, wbits -15) and stored as
      OUT/chunks/<sha256 of the unpacked bytes>. The manifest body is signed with
      `openssl dgst -sha256 -sign PEM` (RSA PKCS #1 v1.5) and written to OUT/manifests/S; OUT/latest
      holds S.
  make-update-release.py --key PEM --sign-body FILE
      Prints the signed manifest of a body given as is (for tests of odd manifests).
  make-update-release.py --print-key PEM
      Prints the base64 of the key's modulus: the value of TARNHOLM_UPDATE_KEY.

Keys stay with the operator: the script only reads the PEM file it is given and never stores it.
"""
import argparse
import base64
import hashlib
import os
import subprocess
import sys
import zlib

CHUNK_BYTES = 1048576
RESERVED_TOP = {".update", ".running", "version.txt"}


def sign(pem, body):
    result = subprocess.run(["openssl", "dgst", "-sha256", "-sign", pem], input=body, capture_output=True)
    if result.returncode != 0:
        sys.exit("openssl could not sign: " + result.stderr.decode(errors="replace").strip())
    return b"signature " + base64.b64encode(result.stdout) + b"\n" + body


def modulus_base64(pem):
    result = subprocess.run(["openssl", "rsa", "-in", pem, "-noout", "-modulus"], capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.startswith("Modulus="):
        sys.exit("openssl could not read the key: " + result.stderr.strip())
    return base64.b64encode(bytes.fromhex(result.stdout.strip()[len("Modulus="):])).decode()


def pack(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


RESERVED_STEMS = {"con", "prn", "aux", "nul"} | {"com%d" % n for n in range(1, 10)} | {"lpt%d" % n for n in range(1, 10)}


def safe_path(relative):
    """The client's own path rule: a path it would refuse makes it refuse the whole manifest, and a name
    holding a line break would add lines to the signed body."""
    if not relative or relative.startswith("/") or any(c in relative for c in "\0:\\"):
        return False
    for part in relative.split("/"):
        if not part or part[-1] in " ." or any(ord(c) < 0x20 or c in '<>"|?*' for c in part):
            return False
        if part.split(".")[0].rstrip(" ").lower() in RESERVED_STEMS:
            return False
    return True


def collect(source):
    files = []
    for folder, folders, names in os.walk(source):
        folders.sort()
        for name in names:
            full = os.path.join(folder, name)
            if os.path.islink(full) or not os.path.isfile(full):
                continue
            relative = os.path.relpath(full, source).replace(os.sep, "/")
            if relative.split("/")[0].lower() in RESERVED_TOP:
                continue
            if not safe_path(relative):
                sys.exit("the client refuses the path %r" % relative)
            files.append(relative)
    files.sort(key=lambda path: (path.lower(), path))
    lowered = [path.lower() for path in files]
    if len(set(lowered)) != len(lowered):
        sys.exit("two files differ only in letter case")
    return files


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    part = path + ".part"
    with open(part, "wb") as handle:
        handle.write(data)
    os.replace(part, path)


def make_release(args):
    files = collect(args.source)
    if args.exe.lower() not in [path.lower() for path in files]:
        sys.exit("the executable %s is not among the files" % args.exe)
    lines = ["tarnholm-update 1", "serial %d" % args.serial, "version " + args.version, "exe " + args.exe]
    for relative in files:
        with open(os.path.join(args.source, relative), "rb") as handle:
            data = handle.read()
        lines.append("file %d %s %s" % (len(data), hashlib.sha256(data).hexdigest(), relative))
        for offset in range(0, len(data), CHUNK_BYTES):
            piece = data[offset:offset + CHUNK_BYTES]
            packed = pack(piece)
            digest = hashlib.sha256(piece).hexdigest()
            lines.append("chunk %d %d %s" % (len(piece), len(packed), digest))
            # Written even when present: an older release's copy may be packed to another length.
            write_bytes(os.path.join(args.out, "chunks", digest), packed)
    body = ("\n".join(lines) + "\n").encode()
    write_bytes(os.path.join(args.out, "manifests", str(args.serial)), sign(args.key, body))
    write_bytes(os.path.join(args.out, "latest"), ("%d\n" % args.serial).encode())
    print("serial %d: %d files" % (args.serial, len(files)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--key", help="PEM file of the RSA private key")
    parser.add_argument("--serial", type=int)
    parser.add_argument("--version")
    parser.add_argument("--exe")
    parser.add_argument("--sign-body", metavar="FILE")
    parser.add_argument("--print-key", metavar="PEM")
    parser.add_argument("source", nargs="?")
    parser.add_argument("out", nargs="?")
    args = parser.parse_args()
    if args.print_key:
        print(modulus_base64(args.print_key))
        return
    if not args.key:
        parser.error("--key is required")
    if args.sign_body:
        with open(args.sign_body, "rb") as handle:
            sys.stdout.buffer.write(sign(args.key, handle.read()))
        return
    if args.serial is None or args.serial < 1 or not args.version or not args.exe or not args.source or not args.out:
        parser.error("--serial (at least 1), --version, --exe, SRC and OUT are required")
    make_release(args)


if __name__ == "__main__":
    main()
