#!/usr/bin/env python3
"""Draws the application icon and writes it as square PNGs of 16, 24, 32, 48, 64 and 256 pixels
into src/core/data/ (app_icon_<n>.png), the sizes the program picks its window icon from.

One drawing, rendered afresh at every size from 8 x 8 samples per pixel: the navy rounded card of
the windows with a lime "V". Only the standard library is used, so it runs anywhere:
    python3 scripts/make-app-icon.py
The PNGs are committed; run this again only when the drawing changes."""

import math
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
SAMPLES = 8  # per pixel side
NAVY = (0x26, 0x3B, 0x6E)
LIME = (0xBB, 0xFF, 0x29)

# The drawing in a unit square: a rounded card and the two strokes of the V.
MARGIN = 0.04
RADIUS = 0.22
STROKES = (((0.27, 0.27), (0.5, 0.76)), ((0.73, 0.27), (0.5, 0.76)))
STROKE_HALF_WIDTH = 0.085


def in_card(x, y):
    lo, hi = MARGIN + RADIUS, 1.0 - MARGIN - RADIUS
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return dx * dx + dy * dy <= RADIUS * RADIUS


def segment_distance(x, y, a, b):
    (ax, ay), (bx, by) = a, b
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(x - (ax + t * vx), y - (ay + t * vy))


def in_v(x, y):
    return any(segment_distance(x, y, a, b) <= STROKE_HALF_WIDTH for a, b in STROKES)


def render(size):
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            card = v = 0
            for sy in range(SAMPLES):
                y = (py * SAMPLES + sy + 0.5) * step
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    if in_card(x, y):
                        card += 1
                        if in_v(x, y):
                            v += 1
            if card == 0:
                row += bytes(4)
                continue
            # Colour of the covered part, alpha from its share of the pixel.
            colour = [round((n * (card - v) + l * v) / card) for n, l in zip(NAVY, LIME)]
            row += bytes(colour + [round(255 * card / SAMPLES**2)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "core", "data")
    for size in SIZES:
        with open(os.path.join(out, f"app_icon_{size}.png"), "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
