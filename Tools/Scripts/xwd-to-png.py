#!/usr/bin/env python3
"""Converts an X window dump (what `xwd -root` writes) of a TrueColor screen into an 8-bit RGB PNG.

Usage: xwd-to-png.py DUMP OUT.png   (DUMP may be - for standard input)
Exits 1 with a message when the dump can't be read (not a version 7 ZPixmap dump, or cut short).
"""
import struct
import sys
import zlib

HEADER = struct.Struct('>25I')


def mask_shift(mask):
    """The shift and the width of a contiguous channel mask."""
    if mask == 0:
        raise ValueError('a colour mask is empty')
    shift = (mask & -mask).bit_length() - 1
    return shift, (mask >> shift).bit_length()


def to_rgb(data):
    """Returns (width, height, rows of RGB bytes)."""
    if len(data) < HEADER.size:
        raise ValueError('too short for a window dump')
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_per_rgb, _entries, ncolors,
     *_rest) = HEADER.unpack_from(data)
    if version != 7 or pixmap_format != 2:
        raise ValueError('not a version 7 ZPixmap dump')
    if bits_per_pixel not in (24, 32):
        raise ValueError(f'{bits_per_pixel} bits a pixel are not read (TrueColor 24 or 32 only)')
    start = header_size + 12 * ncolors
    if start + bytes_per_line * height > len(data) or bytes_per_line * 8 < width * bits_per_pixel:
        raise ValueError('the dump is cut short')
    step = bits_per_pixel // 8
    channels = [mask_shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    if all(bits == 8 and shift % 8 == 0 for shift, bits in channels):
        # Whole-byte channels: each one is a strided slice of the row.
        offsets = [shift // 8 if byte_order == 0 else step - 1 - shift // 8 for shift, _ in channels]
        for y in range(height):
            line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
            rgb = bytearray(3 * width)
            for c, offset in enumerate(offsets):
                rgb[c::3] = line[offset::step]
            rows.append(bytes(rgb))
        return width, height, rows
    endian = 'little' if byte_order == 0 else 'big'
    for y in range(height):
        base = start + y * bytes_per_line
        rgb = bytearray(3 * width)
        for x in range(width):
            pixel = int.from_bytes(data[base + x * step:base + x * step + step], endian)
            for c, (shift, bits) in enumerate(channels):
                value = (pixel >> shift) & ((1 << bits) - 1)
                rgb[3 * x + c] = value * 255 // ((1 << bits) - 1)
        rows.append(bytes(rgb))
    return width, height, rows


def png(width, height, rows):
    def chunk(name, body):
        return struct.pack('>I', len(body)) + name + body + struct.pack('>I', zlib.crc32(name + body) & 0xFFFFFFFF)
    raw = b''.join(b'\0' + row for row in rows)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b''))


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    try:
        data = sys.stdin.buffer.read() if sys.argv[1] == '-' else open(sys.argv[1], 'rb').read()
        width, height, rows = to_rgb(data)
        with open(sys.argv[2], 'wb') as out:
            out.write(png(width, height, rows))
    except (OSError, ValueError, struct.error) as error:
        print(f"xwd-to-png: '{sys.argv[1]}': {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
