#!/usr/bin/env python3
"""Counts the pixels of an 8-bit RGB or RGBA PNG (non-interlaced) that have exactly one colour inside a box.

Usage: png-colour-count.py IMAGE RRGGBB X Y W H
Prints the count; exits 1 when the image can't be read.
"""
import struct
import sys
import zlib


def read_rows(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG file')
    pos, idat, width, height, depth, kind, interlace = 8, b'', 0, 0, 0, 0, 0
    while pos + 8 <= len(data):
        length, name = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if name == b'IHDR':
            width, height, depth, kind, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif name == b'IDAT':
            idat += body
        pos += 12 + length
    if depth != 8 or kind not in (2, 6) or interlace != 0:
        raise ValueError('only 8-bit RGB or RGBA images without interlacing are read')
    bpp = 3 if kind == 2 else 4
    raw, stride = zlib.decompress(idat), width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        filt, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride if filt != 0 else 0):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if filt == 1:
                line[i] = (line[i] + a) & 255
            elif filt == 2:
                line[i] = (line[i] + b) & 255
            elif filt == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif filt == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, bpp, rows


def differences(rows_a, rows_b, width, height, bpp, box, threshold=8):
    """Pixels whose colour differs by more than threshold in a channel, inside and outside box (x0, y0, x1, y1).

    Returns (inside, outside, the first outside pixel or None, [x0, y0, x1, y1] spanning every difference)."""
    inside = outside = 0
    first, seen = None, [width, height, -1, -1]
    for y in range(height):
        a, b = rows_a[y], rows_b[y]
        for x in range(width):
            i = x * bpp
            if max(abs(a[i + c] - b[i + c]) for c in range(3)) > threshold:
                seen = [min(seen[0], x), min(seen[1], y), max(seen[2], x), max(seen[3], y)]
                if box[0] <= x < box[2] and box[1] <= y < box[3]:
                    inside += 1
                else:
                    outside += 1
                    first = first or (x, y)
    return inside, outside, first, seen


def main():
    if len(sys.argv) != 7:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    try:
        width, height, bpp, rows = read_rows(sys.argv[1])
    except (OSError, ValueError, zlib.error, struct.error) as error:
        print(f"png-colour-count: '{sys.argv[1]}': {error}", file=sys.stderr)
        return 1
    want = bytes.fromhex(sys.argv[2])
    x0, y0, w, h = (int(v) for v in sys.argv[3:7])
    count = 0
    for y in range(max(0, y0), min(height, y0 + h)):
        for x in range(max(0, x0), min(width, x0 + w)):
            if rows[y][x * bpp:x * bpp + 3] == want:
                count += 1
    print(count)
    return 0


if __name__ == '__main__':
    sys.exit(main())
