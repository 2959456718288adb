#!/usr/bin/env python3
"""Draws the 27 themed status pictures of the application as small PNG files.

Each picture is a 48x48 RGBA disc in the colour of its theme with a white
glyph for its kind. Output: <out>/<SET>_<KIND>.png, e.g. ORB_OK.png.
The drawing is deterministic, so running the script again gives the same
bytes. Usage: make_stickers.py [out-folder] (default: resources/embed/stickers)
"""
import math
import os
import struct
import sys
import zlib

SIZE = 48
SAMPLES = 4  # supersampling per axis

THEMES = {  # set prefix: (disc colour, ring colour)
    "ORB": ((242, 140, 40), (196, 98, 12)),
    "TMS": ((26, 158, 143), (14, 110, 99)),
    "RVK": ((123, 63, 160), (84, 36, 115)),
}
WHITE = (255, 255, 255)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def polyline(points, width):
    def inside(x, y):
        return any(seg_dist(x, y, *points[i], *points[i + 1]) <= width / 2 for i in range(len(points) - 1))
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def star(cx, cy, outer, inner):
    pts = []
    for k in range(10):
        r = outer if k % 2 == 0 else inner
        a = -math.pi / 2 + k * math.pi / 5
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(pts)


def arc(cx, cy, r, width, start, end):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        a = math.atan2(y - cy, x - cx)
        return abs(d - r) <= width / 2 and start <= a <= end
    return inside


# Glyphs in unit coordinates (0..1, y down).
GLYPHS = {
    "OK": polyline([(0.28, 0.52), (0.44, 0.68), (0.73, 0.34)], 0.11),
    "ANNOUNCEMENT": union(polygon([(0.26, 0.42), (0.40, 0.42), (0.70, 0.26), (0.70, 0.74), (0.40, 0.58), (0.26, 0.58)]),
                          polyline([(0.40, 0.58), (0.45, 0.74)], 0.08)),
    "BAD": union(polyline([(0.32, 0.32), (0.68, 0.68)], 0.11), polyline([(0.68, 0.32), (0.32, 0.68)], 0.11)),
    "CONGRATULATION": star(0.5, 0.53, 0.30, 0.13),
    "ERROR": union(polyline([(0.5, 0.25), (0.5, 0.58)], 0.12), disc(0.5, 0.73, 0.065)),
    "GOOD": union(disc(0.38, 0.40, 0.06), disc(0.62, 0.40, 0.06), arc(0.5, 0.50, 0.20, 0.07, 0.35, math.pi - 0.35)),
    "INFORMATION": union(disc(0.5, 0.28, 0.065), polyline([(0.5, 0.43), (0.5, 0.75)], 0.12)),
    "YEAH": union(disc(0.38, 0.38, 0.06), disc(0.62, 0.38, 0.06),
                  minus(disc(0.5, 0.52, 0.22), lambda x, y: y < 0.54)),
    "NO_PHOTO": union(disc(0.5, 0.38, 0.14),
                      minus(disc(0.5, 0.86, 0.28), lambda x, y: y > 0.80)),
}
KINDS = ["OK", "ANNOUNCEMENT", "BAD", "CONGRATULATION", "ERROR", "GOOD", "INFORMATION", "YEAH", "NO_PHOTO"]


def render(kind, colours):
    body, ring = colours
    outer = disc(0.5, 0.5, 0.48)
    inner = disc(0.5, 0.5, 0.43)
    glyph = GLYPHS[kind]
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type None
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / SIZE
                    y = (py + (sy + 0.5) / SAMPLES) / SIZE
                    if not outer(x, y):
                        continue
                    c = WHITE if glyph(x, y) else (body if inner(x, y) else ring)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
                    acc[3] += 255
            n = SAMPLES * SAMPLES
            covered = acc[3] // 255
            if covered:
                row += bytes([acc[0] // covered, acc[1] // covered, acc[2] // covered, acc[3] // n])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "embed", "stickers")
    os.makedirs(out, exist_ok=True)
    for prefix, colours in THEMES.items():
        for kind in KINDS:
            with open(os.path.join(out, f"{prefix}_{kind}.png"), "wb") as f:
                f.write(png(render(kind, colours)))


if __name__ == "__main__":
    main()
