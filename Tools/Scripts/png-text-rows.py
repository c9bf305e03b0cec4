#!/usr/bin/env python3
"""Finds the rows of a list in a capture by their text: lines of light pixels (every channel above 170) inside
the box X0 X1 (a fraction of the width each), grouped into text lines, of which the longest run at one steady
pitch (PITCH_MIN..PITCH_MAX pixels, within 2) is the list.

Usage: png-text-rows.py IMAGE X0 X1 PITCH_MIN PITCH_MAX
Prints "ROWS X Y" with the rows' count and the middle of the first one's text ("0 0 0" when there are none);
exits 1 when the image can't be read.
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


def text_lines(rows, bpp, x0, x1):
    """(top, bottom, leftmost x) of each band of rows holding a few light pixels, but not a light area."""
    lines, current = [], None
    for y, row in enumerate(rows):
        light = [x for x in range(x0, x1) if min(row[x * bpp:x * bpp + 3]) > 170]
        texty = 3 <= len(light) <= (x1 - x0) * 0.4
        if texty:
            current = [y, y, min(light)] if current is None else [current[0], y, min(current[2], min(light))]
        elif current is not None and y - current[1] > 3:  # a line's glyphs may leave a few rows without light
            lines.append(tuple(current))
            current = None
    if current is not None:
        lines.append(tuple(current))
    return lines


def steady_run(lines, low, high):
    """The longest run of consecutive lines whose middles are one pitch apart."""
    middles = [(top + bottom) / 2 for top, bottom, _ in lines]
    best = []
    for start in range(len(lines)):
        for following in range(start + 1, len(lines)):
            pitch = middles[following] - middles[start]
            if not low <= pitch <= high:
                continue
            run = [start, following]
            while True:
                nxt = [i for i in range(run[-1] + 1, len(lines)) if abs(middles[i] - middles[run[-1]] - pitch) <= 2]
                if not nxt:
                    break
                run.append(nxt[0])
            if len(run) > len(best):
                best = run
    return [lines[i] for i in best]


def main():
    if len(sys.argv) != 6:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    try:
        width, _height, bpp, rows = _png.read_rows(sys.argv[1])
    except (OSError, ValueError, zlib.error, struct.error) as error:
        print(f"png-text-rows: '{sys.argv[1]}': {error}", file=sys.stderr)
        return 1
    x0, x1 = int(float(sys.argv[2]) * width), int(float(sys.argv[3]) * width)
    found = steady_run(text_lines(rows, bpp, x0, x1), float(sys.argv[4]), float(sys.argv[5]))
    if not found:
        print(0, 0, 0)
    else:
        top, bottom, left = found[0]
        print(len(found), left + 20, (top + bottom) // 2)
    return 0


if __name__ == '__main__':
    sys.exit(main())
