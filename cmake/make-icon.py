#!/usr/bin/env python3
"""Draws the program's icon and writes it as one .ico with six sizes.

The mark is a rounded square in the product's blue with a white "Z" stroke,
drawn with 4x4 supersampling so that every size is smooth. Each size is
stored as a PNG entry, which the system reads for every size."""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
BLUE_TOP = (47, 128, 237)
BLUE_BOTTOM = (28, 78, 196)
WHITE = (255, 255, 255)


def inside_rounded_square(x, y, radius):
    # Unit square [0,1]^2 with rounded corners of the given radius.
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    qx, qy = ax + t * dx, ay + t * dy
    return ((px - qx) ** 2 + (py - qy) ** 2) ** 0.5


# The "Z": top bar, diagonal, bottom bar.
STROKES = ((0.28, 0.27, 0.72, 0.27), (0.72, 0.27, 0.28, 0.73), (0.28, 0.73, 0.72, 0.73))


def pixel(size, x, y):
    samples = 4
    r = g = b = a = 0.0
    half = 0.11 if size >= 32 else 0.13  # stroke half-width, bolder when small
    for sy in range(samples):
        for sx in range(samples):
            u = (x + (sx + 0.5) / samples) / size
            v = (y + (sy + 0.5) / samples) / size
            if not inside_rounded_square(u, v, 0.22):
                continue
            if any(distance_to_segment(u, v, *s) <= half / 2 for s in STROKES):
                colour = WHITE
            else:
                colour = tuple(int(t + (bt - t) * v) for t, bt in zip(BLUE_TOP, BLUE_BOTTOM))
            r += colour[0]
            g += colour[1]
            b += colour[2]
            a += 255
    n = samples * samples
    if a == 0:
        return (0, 0, 0, 0)
    covered = a / 255
    return (round(r / covered), round(g / covered), round(b / covered), round(a / n))


def png(size):
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # no filter
        for x in range(size):
            rows.extend(pixel(size, x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def main(path):
    images = [png(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
