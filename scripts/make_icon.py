#!/usr/bin/env python3
"""Draw Zelbrim's application icon (a chip with an upload arrow) and write it
as a multi-size Windows .ico: 32-bit BMP entries for the small sizes, which
old shell code paths still expect, and a PNG entry for 256 px.

Usage: python3 scripts/make_icon.py [OUTPUT]   (default: Resources/icon1.ico)

Standard library only, so any checkout can regenerate the icon.
"""

import os
import struct
import sys
import zlib

BMP_SIZES = (16, 24, 32, 48)
PNG_SIZES = (256,)
SUBSAMPLES = 4  # per axis; enough anti-aliasing for the 16 px entry

ACCENT = (0x26, 0x6C, 0xD0, 255)  # the theme's accent blue
PIN = (0x1C, 0x5C, 0xB4, 255)  # one shade darker so the pins read apart
ARROW = (255, 255, 255, 255)


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        dx = max(x0 + radius - x, 0.0, x - (x1 - radius))
        dy = max(y0 + radius - y, 0.0, y - (y1 - radius))
        return dx * dx + dy * dy <= radius * radius
    return inside, (x0, y0, x1, y1)


def triangle(a, b, c):
    def edge(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        e1, e2, e3 = edge(a, b, x, y), edge(b, c, x, y), edge(c, a, x, y)
        return (e1 >= 0 and e2 >= 0 and e3 >= 0) or (e1 <= 0 and e2 <= 0 and e3 <= 0)
    xs, ys = (a[0], b[0], c[0]), (a[1], b[1], c[1])
    return inside, (min(xs), min(ys), max(xs), max(ys))


def icon_shapes():
    """(colour, inside, bbox) in unit coordinates, painted in order."""
    shapes = []
    for centre in (0.33, 0.5, 0.67):
        lo, hi = centre - 0.045, centre + 0.045
        for pin in ((0.06, lo, 0.24, hi), (0.76, lo, 0.94, hi),
                    (lo, 0.06, hi, 0.24), (lo, 0.76, hi, 0.94)):
            shapes.append((PIN, *rounded_rect(*pin, 0.02)))
    shapes.append((ACCENT, *rounded_rect(0.18, 0.18, 0.82, 0.82, 0.09)))
    shapes.append((ARROW, *triangle((0.5, 0.27), (0.7, 0.5), (0.3, 0.5))))
    shapes.append((ARROW, *rounded_rect(0.435, 0.46, 0.565, 0.73, 0.015)))
    return shapes


def render(size, shapes):
    """Rows of (r, g, b, a), top row first, anti-aliased by supersampling."""
    step = 1.0 / (size * SUBSAMPLES)
    offsets = [(i + 0.5) * step for i in range(SUBSAMPLES)]
    samples = SUBSAMPLES * SUBSAMPLES
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            # Premultiplied sums so edges blend towards transparency, not black.
            r = g = b = a = 0
            for oy in offsets:
                y = py / size + oy
                for ox in offsets:
                    x = px / size + ox
                    for colour, inside, (x0, y0, x1, y1) in reversed(shapes):
                        if x0 <= x <= x1 and y0 <= y <= y1 and inside(x, y):
                            r += colour[0]
                            g += colour[1]
                            b += colour[2]
                            a += 255
                            break
            if a:
                row.append((round(r * 255 / a), round(g * 255 / a),
                            round(b * 255 / a), round(a / samples)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(rows):
    size = len(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp_bytes(rows):
    """BITMAPINFOHEADER + BGRA rows bottom-up + 1-bit AND mask. The header
    height is doubled because the mask is counted as a second image."""
    size = len(rows)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:  # set bit = transparent for alpha-unaware readers
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + bytes(mask)


def ico_bytes(entries):
    """entries: list of (size, encoded image)."""
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(directory) + 16 * len(entries)
    images = b""
    for size, data in entries:
        side = 0 if size >= 256 else size  # a zero byte means 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32,
                                 len(data), offset + len(images))
        images += data
    return directory + images


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "Resources", "icon1.ico")
    shapes = icon_shapes()
    entries = [(size, bmp_bytes(render(size, shapes))) for size in BMP_SIZES]
    entries += [(size, png_bytes(render(size, shapes))) for size in PNG_SIZES]
    with open(output, "wb") as handle:
        handle.write(ico_bytes(entries))
    print(f"wrote {output}: {', '.join(str(size) for size, _ in entries)} px")


if __name__ == "__main__":
    main()
