#!/usr/bin/env python3
"""Draws the application icon (a sheet filled row by row) into icons/: the raw RGBA pixels the window
icon is built from (window-icon.rgba, 128 x 128, 65536 bytes) and the five bundle icon files, all
from the one drawing: 32x32.png, 128x128.png, 128x128@2x.png (256 x 256), icon.ico (16, 24, 32, 48,
64 and 256 pixels, PNG entries) and icon.icns (16 to 512 pixels, PNG entries). Standard library only."""
import math
import os
import struct
import zlib

SIZE = 128
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")


def coverage_rounded_rect(x, y, x0, y0, x1, y1, r, px=1.0):
    """Anti-aliased coverage (0..1) of pixel centre (x, y) in a rounded rectangle; `px` is the width
    of one output pixel in drawing units (the drawing is 128 units wide)."""
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    d = math.hypot(x - cx, y - cy) - r
    inside_edges = min(x - x0, x1 - x, y - y0, y1 - y)
    if d > 0:
        return max(0.0, min(1.0, 0.5 - d / px))
    return max(0.0, min(1.0, 0.5 + min(-d, inside_edges) / px))


def blend(dst, src, a):
    return tuple(dst[i] * (1 - a) + src[i] * a for i in range(3))


def pixel(px, py, size=SIZE):
    unit = SIZE / size
    x, y = (px + 0.5) * unit, (py + 0.5) * unit
    # Background: rounded square with a teal-to-indigo diagonal gradient.
    bg = coverage_rounded_rect(x, y, 4, 4, 124, 124, 26, unit)
    if bg <= 0:
        return (0, 0, 0, 0)
    t = (x + y) / (2 * SIZE)
    top, bottom = (20, 184, 166), (79, 70, 229)
    colour = tuple(top[i] * (1 - t) + bottom[i] * t for i in range(3))
    # Two stacked sheets: the back one offset, the front one white with a folded corner.
    back = coverage_rounded_rect(x, y, 40, 22, 98, 98, 6, unit)
    colour = blend(colour, (199, 210, 254), back * 0.9)
    front = coverage_rounded_rect(x, y, 30, 32, 88, 108, 6, unit)
    fold = x > 72 and y < 48 and (x - 72) > (y - 32)
    if fold:
        front = 0.0
    colour = blend(colour, (255, 255, 255), front)
    if 72 <= x <= 88 and 32 <= y <= 48 and (x - 72) <= (y - 32):
        colour = blend(colour, (203, 213, 225), 1.0)
    # Rows of the sheet: a placeholder row in the accent colour, then text rows.
    for i, (row_y, width, accent) in enumerate([(56, 40, True), (68, 44, False), (80, 36, False), (92, 28, False)]):
        c = coverage_rounded_rect(x, y, 38, row_y, 38 + width, row_y + 6, 3, unit)
        colour = blend(colour, (245, 158, 11) if accent else (148, 163, 184), c)
    return (round(colour[0]), round(colour[1]), round(colour[2]), round(255 * bg))


def png(width, height, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + rgba[row * width * 4:(row + 1) * width * 4] for row in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def draw(size):
    rgba = bytearray()
    for py in range(size):
        for px in range(size):
            rgba.extend(pixel(px, py, size))
    assert len(rgba) == size * size * 4
    return bytes(rgba)


def ico(pngs):
    """An ICO file whose entries are PNG images (sizes up to 256; 256 is written as 0)."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    entries, data = b"", b""
    for size, image in pngs:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


# PNG element types of the icns format, by pixel size.
ICNS_TYPES = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09"}


def icns(pngs):
    body = b"".join(ICNS_TYPES[size] + struct.pack(">I", 8 + len(image)) + image for size, image in pngs)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    drawn = {}

    def image(size):
        if size not in drawn:
            drawn[size] = draw(size)
        return drawn[size]

    def png_of(size):
        return png(size, size, image(size))

    outputs = {
        "window-icon.rgba": image(SIZE),
        "32x32.png": png_of(32),
        "128x128.png": png_of(128),
        "128x128@2x.png": png_of(256),
        "icon.ico": ico([(size, png_of(size)) for size in (16, 24, 32, 48, 64, 256)]),
        "icon.icns": icns([(size, png_of(size)) for size in sorted(ICNS_TYPES)]),
    }
    os.makedirs(ROOT, exist_ok=True)
    for name, data in outputs.items():
        with open(os.path.join(ROOT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
