#!/usr/bin/env python3
"""Writes the binary files of the sample catalogue of ivra-server.

The catalogue records (catalogue.json, revision2/patch.json, notices.json) and the subtitle
scripts are written by hand; this script draws the pictures (small PNG files),
the speech files of the test (short WAV tone patterns). Everything is
deterministic: running the script again gives the same bytes. The videos, which
speak the lines of the items' scripts, are made by make_sample_videos.py.

Usage: make_sample.py [sample-folder]   (default: the folder next to this script's parent, server/sample)
"""
import math
import os
import struct
import sys
import zlib


def png(width, height, pixel):
    """PNG bytes of an RGB picture; pixel(x, y) gives an (r, g, b) tuple."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter: none
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def picture(width, height, top, bottom, shape, accent):
    """A vertical gradient from top to bottom colour with one accent shape."""
    cx, cy, r = width / 2, height / 2, min(width, height) / 3

    def pixel(x, y):
        c = mix(top, bottom, y / max(1, height - 1))
        if shape == "disc" and math.hypot(x - cx, y - cy) <= r:
            c = accent
        elif shape == "ring" and r * 0.7 <= math.hypot(x - cx, y - cy) <= r:
            c = accent
        elif shape == "stripes" and (x // 8) % 2 == 0 and height * 0.35 <= y <= height * 0.65:
            c = accent
        elif shape == "box" and abs(x - cx) <= r and abs(y - cy) <= r * 0.7:
            c = accent
        elif shape == "triangle" and y >= cy - r and abs(x - cx) <= (y - (cy - r)) * 0.6 and y <= cy + r:
            c = accent
        if x < 2 or y < 2 or x >= width - 2 or y >= height - 2:
            c = mix(c, (0, 0, 0), 0.35)
        return c

    return png(width, height, pixel)


def wav(tones, rate=8000):
    """16-bit mono WAV of a sequence of (frequency, seconds) tones; frequency 0 is silence."""
    samples = bytearray()
    for freq, seconds in tones:
        n = int(rate * seconds)
        for i in range(n):
            fade = min(1.0, i / 200, (n - i) / 200)
            value = int(9000 * fade * math.sin(2 * math.pi * freq * i / rate)) if freq else 0
            samples.extend(struct.pack("<h", value))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    data = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + bytes(samples)
    return b"RIFF" + struct.pack("<I", 4 + len(data)) + b"WAVE" + data


SKY, SEA, SAND, LEAF, BRICK, NIGHT = (120, 180, 235), (30, 110, 170), (240, 215, 160), (70, 160, 90), (190, 80, 60), (35, 40, 80)
WHITE, GOLD, ORANGE, PINK = (250, 250, 245), (245, 190, 40), (240, 130, 40), (235, 120, 160)

FILES = {
    # Thumbnails of the content items (media host).
    "media/1/hello_thumb.png": lambda: picture(96, 64, SKY, WHITE, "disc", GOLD),
    "media/2/intro_thumb.png": lambda: picture(96, 64, PINK, WHITE, "ring", NIGHT),
    "media/3/taxi_thumb.png": lambda: picture(96, 64, SKY, SAND, "box", PINK),
    "media/4/hotel_thumb.png": lambda: picture(96, 64, NIGHT, SEA, "box", GOLD),
    "media/5/food_thumb.png": lambda: picture(96, 64, ORANGE, SAND, "disc", BRICK),
    "media/6/market_thumb.png": lambda: picture(96, 64, LEAF, SAND, "stripes", ORANGE),
    "revision2/media/3/taxi_thumb.png": lambda: picture(96, 64, SKY, SAND, "box", LEAF),
    # Course and lesson thumbnails, test assets, splash pictures (file endpoints).
    "files/courses/everyday.png": lambda: picture(120, 80, SKY, WHITE, "ring", GOLD),
    "files/courses/travel.png": lambda: picture(120, 80, SEA, SKY, "triangle", WHITE),
    "files/courses/food.png": lambda: picture(120, 80, ORANGE, GOLD, "disc", BRICK),
    "revision2/files/courses/travel.png": lambda: picture(120, 80, SEA, SKY, "triangle", GOLD),
    "files/lessons/11.png": lambda: picture(80, 60, SKY, WHITE, "disc", GOLD),
    "files/lessons/12.png": lambda: picture(80, 60, PINK, WHITE, "disc", NIGHT),
    "files/lessons/21.png": lambda: picture(80, 60, SKY, SAND, "box", PINK),
    "files/lessons/22.png": lambda: picture(80, 60, NIGHT, SEA, "box", GOLD),
    "files/lessons/31.png": lambda: picture(80, 60, ORANGE, SAND, "disc", BRICK),
    "files/lessons/32.png": lambda: picture(80, 60, LEAF, SAND, "stripes", ORANGE),
    "files/tests/1/thumbnail.png": lambda: picture(96, 64, LEAF, WHITE, "triangle", GOLD),
    "files/tests/1/q101_fruit_stall.png": lambda: picture(160, 100, LEAF, SAND, "stripes", GOLD),
    "files/tests/1/c1011_mango.png": lambda: picture(96, 64, WHITE, SAND, "disc", GOLD),
    "files/tests/1/c1012_shirt.png": lambda: picture(96, 64, WHITE, SKY, "box", SEA),
    "files/tests/1/c1013_noodles.png": lambda: picture(96, 64, WHITE, SAND, "ring", ORANGE),
    "files/tests/1/q102_price.wav": lambda: wav([(440, 0.25), (0, 0.1), (550, 0.25), (0, 0.1), (660, 0.4)]),
    "files/tests/1/c1021_fifty.wav": lambda: wav([(523, 0.3), (0, 0.1), (659, 0.3)]),
    "files/tests/1/c1022_fifteen.wav": lambda: wav([(523, 0.3), (0, 0.1), (440, 0.3), (0, 0.1), (392, 0.2)]),
    "files/tests/1/c1023_five_hundred.wav": lambda: wav([(392, 0.3), (0, 0.1), (659, 0.2), (0, 0.1), (784, 0.3)]),
    "files/splash/background.png": lambda: picture(160, 240, SKY, SEA, "disc", GOLD),
    "files/splash/logo.png": lambda: picture(64, 64, WHITE, WHITE, "ring", ORANGE),
    "revision2/files/splash/background.png": lambda: picture(160, 240, SKY, LEAF, "disc", WHITE),
    # Pictures of the account server's picture server (/dastro/): learners and teachers.
    "pictures/users/nok.png": lambda: picture(64, 64, PINK, WHITE, "disc", SEA),
    "pictures/users/somchai.png": lambda: picture(64, 64, LEAF, WHITE, "disc", BRICK),
    "pictures/teachers/malee.png": lambda: picture(64, 64, GOLD, WHITE, "ring", NIGHT),
    "pictures/teachers/dao.png": lambda: picture(64, 64, SKY, WHITE, "ring", ORANGE),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(here), "sample")
    total = 0
    for name, make in sorted(FILES.items()):
        data = make()
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        total += len(data)
    print(f"wrote {len(FILES)} files, {total} bytes, under {out}")


if __name__ == "__main__":
    main()
