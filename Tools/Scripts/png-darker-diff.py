#!/usr/bin/env python3
"""Compares two 8-bit RGB or RGBA PNGs of the same size pixel by pixel.

Usage: png-darker-diff.py DARK LIGHT [TOLERANCE [MARKED]]
A pixel differs when any of its colour channels differ. Every differing pixel must be darker or equal in DARK
than in LIGHT, channel by channel, within TOLERANCE (2 unless given); a pixel is marked when some channel is
darker by more than 16. Prints the number of differing and of marked pixels, the differing ones' bounding box
and the number that break the rule with the first few of them; exits 0 when at least MARKED pixels (1 unless
given) are marked and none breaks the rule, 1 otherwise (or when an image can't be read).
"""
import importlib.util
import os
import struct
import sys
import zlib

_spec = importlib.util.spec_from_file_location(
    'png_colour_count', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'png-colour-count.py'))
_png = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_png)


def compare(dark, light, tolerance):
    """Returns (differing count, marked count, bounding box or None, list of (x, y, dark rgb, light rgb) breaking
    the rule)."""
    dw, dh, dbpp, drows = dark
    lw, lh, lbpp, lrows = light
    if (dw, dh) != (lw, lh):
        raise ValueError(f'sizes differ: {dw}x{dh} and {lw}x{lh}')
    differing, marked, box, brighter = 0, 0, None, []
    for y in range(dh):
        drow, lrow = drows[y], lrows[y]
        for x in range(dw):
            d = drow[x * dbpp:x * dbpp + 3]
            l = lrow[x * lbpp:x * lbpp + 3]
            if d == l:
                continue
            differing += 1
            box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
            if any(d[c] + 16 < l[c] for c in range(3)):
                marked += 1
            if any(d[c] > l[c] + tolerance for c in range(3)):
                brighter.append((x, y, tuple(d), tuple(l)))
    return differing, marked, box, brighter


def main():
    if len(sys.argv) not in (3, 4, 5):
        print(__doc__.strip(), file=sys.stderr)
        return 1
    images = []
    for path in sys.argv[1:3]:
        try:
            images.append(_png.read_rows(path))
        except (OSError, ValueError, zlib.error, struct.error) as error:
            print(f"png-darker-diff: '{path}': {error}", file=sys.stderr)
            return 1
    try:
        tolerance = int(sys.argv[3]) if len(sys.argv) >= 4 else 2
        wanted = int(sys.argv[4]) if len(sys.argv) == 5 else 1
        differing, marked, box, brighter = compare(images[0], images[1], tolerance)
    except ValueError as error:
        print(f'png-darker-diff: {error}', file=sys.stderr)
        return 1
    where = 'nowhere' if box is None else f'inside {box[0]},{box[1]}..{box[2]},{box[3]}'
    print(f'{differing} differing pixel(s) {where}, {marked} darker by more than 16; '
          f'{len(brighter)} brighter in the first image')
    for x, y, d, l in brighter[:10]:
        print(f'  at {x},{y}: {d} against {l}')
    return 0 if marked >= max(wanted, 1) and not brighter else 1


if __name__ == '__main__':
    sys.exit(main())
