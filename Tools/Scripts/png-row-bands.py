#!/usr/bin/env python3
"""Finds list rows in a capture: runs of one exact colour down a pixel column, each between MIN and MAX pixels
tall and all of one height within 2 pixels (a list's row panels, cut apart by their gaps). With "across", runs
along a pixel row instead (a bar of buttons).

Usage: png-row-bands.py IMAGE RRGGBB MIN MAX [across]
Prints "COUNT X1 Y1 X2 Y2 ..." for the column (or row) with the most such runs: their count and the centre of
each, topmost (or leftmost) first ("0" when there is none); exits 1 when the image can't be read.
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


def runs_down(rows, x, bpp, colour, low, high):
    """The (top, height) of each run of the colour in column x, MIN..MAX tall."""
    runs, top = [], None
    for y, row in enumerate(rows + [None]):
        same = row is not None and row[x * bpp:x * bpp + 3] == colour
        if same and top is None:
            top = y
        elif not same and top is not None:
            if low <= y - top <= high:
                runs.append((top, y - top))
            top = None
    return runs


def runs_across(row, width, bpp, colour, low, high):
    """The (left, width) of each run of the colour along one row, MIN..MAX wide."""
    runs, left = [], None
    for x in range(width + 1):
        same = x < width and row[x * bpp:x * bpp + 3] == colour
        if same and left is None:
            left = x
        elif not same and left is not None:
            if low <= x - left <= high:
                runs.append((left, x - left))
            left = None
    return runs


def best_line(width, height, bpp, rows, colour, low, high, across):
    """The centres of the largest set of runs of one size (within 2 pixels) on any one line."""
    best = []
    for line in range(0, height if across else width, 2):
        runs = runs_across(rows[line], width, bpp, colour, low, high) if across else \
            runs_down(rows, line, bpp, colour, low, high)
        for _, size in runs:
            alike = [r for r in runs if abs(r[1] - size) <= 2]
            if len(alike) > len(best):
                best = [(r[0] + r[1] // 2, line) if across else (line, r[0] + r[1] // 2) for r in alike]
    return best


def main():
    if len(sys.argv) not in (5, 6) or sys.argv[5:] not in ([], ['across']):
        print(__doc__.strip(), file=sys.stderr)
        return 1
    try:
        width, height, bpp, rows = _png.read_rows(sys.argv[1])
    except (OSError, ValueError, zlib.error, struct.error) as error:
        print(f"png-row-bands: '{sys.argv[1]}': {error}", file=sys.stderr)
        return 1
    found = best_line(width, height, bpp, rows, bytes.fromhex(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
                      len(sys.argv) == 6)
    print(' '.join(str(v) for v in [len(found)] + [c for centre in found for c in centre]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
