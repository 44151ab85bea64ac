#!/usr/bin/env python3
"""Draws the application icon (a sheet filled row by row) into icons/: 128x128.png and the raw
RGBA pixels the window icon is built from (window-icon.rgba, 65536 bytes). Standard library only."""
import math
import os
import struct
import zlib

SIZE = 128
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")


def coverage_rounded_rect(x, y, x0, y0, x1, y1, r):
    """Anti-aliased coverage (0..1) of pixel centre (x, y) in a rounded rectangle."""
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    d = math.hypot(x - cx, y - cy) - r
    inside_edges = min(x - x0, x1 - x, y - y0, y1 - y)
    if d > 0:
        return max(0.0, min(1.0, 0.5 - d))
    return max(0.0, min(1.0, 0.5 + min(-d, inside_edges)))


def blend(dst, src, a):
    return tuple(dst[i] * (1 - a) + src[i] * a for i in range(3))


def pixel(px, py):
    x, y = px + 0.5, py + 0.5
    # Background: rounded square with a teal-to-indigo diagonal gradient.
    bg = coverage_rounded_rect(x, y, 4, 4, 124, 124, 26)
    if bg <= 0:
        return (0, 0, 0, 0)
    t = (x + y) / (2 * SIZE)
    top, bottom = (20, 184, 166), (79, 70, 229)
    colour = tuple(top[i] * (1 - t) + bottom[i] * t for i in range(3))
    # Two stacked sheets: the back one offset, the front one white with a folded corner.
    back = coverage_rounded_rect(x, y, 40, 22, 98, 98, 6)
    colour = blend(colour, (199, 210, 254), back * 0.9)
    front = coverage_rounded_rect(x, y, 30, 32, 88, 108, 6)
    fold = x > 72 and y < 48 and (x - 72) > (y - 32)
    if fold:
        front = 0.0
    colour = blend(colour, (255, 255, 255), front)
    if 72 <= x <= 88 and 32 <= y <= 48 and (x - 72) <= (y - 32):
        colour = blend(colour, (203, 213, 225), 1.0)
    # Rows of the sheet: a placeholder row in the accent colour, then text rows.
    for i, (row_y, width, accent) in enumerate([(56, 40, True), (68, 44, False), (80, 36, False), (92, 28, False)]):
        c = coverage_rounded_rect(x, y, 38, row_y, 38 + width, row_y + 6, 3)
        colour = blend(colour, (245, 158, 11) if accent else (148, 163, 184), c)
    return (round(colour[0]), round(colour[1]), round(colour[2]), round(255 * bg))


def png(width, height, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + rgba[row * width * 4:(row + 1) * width * 4] for row in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    rgba = bytearray()
    for py in range(SIZE):
        for px in range(SIZE):
            rgba.extend(pixel(px, py))
    assert len(rgba) == SIZE * SIZE * 4
    os.makedirs(ROOT, exist_ok=True)
    with open(os.path.join(ROOT, "window-icon.rgba"), "wb") as f:
        f.write(rgba)
    with open(os.path.join(ROOT, "128x128.png"), "wb") as f:
        f.write(png(SIZE, SIZE, bytes(rgba)))


if __name__ == "__main__":
    main()
