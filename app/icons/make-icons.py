#!/usr/bin/env python3
"""Draws the application icon (a magnifier on a rounded square) and writes the bundle's icon files and the
raw 32 x 32 RGBA pixels of the default window icon. Run once after changing the drawing; the outputs are
committed."""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def sd_round_rect(x, y, half, radius):
    qx, qy = abs(x) - half + radius, abs(y) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def sd_segment(x, y, ax, ay, bx, by):
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    h = clamp((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - dx * h, py - dy * h)


def over(dst, src, alpha):
    return tuple(s * alpha + d * (1 - alpha) for s, d in zip(src, dst))


def render(size):
    """RGBA bytes, row by row. Coordinates are in units of the icon (-1 .. 1)."""
    px = 2.0 / size
    out = bytearray()
    for j in range(size):
        for i in range(size):
            x = (i + 0.5) * px - 1.0
            y = (j + 0.5) * px - 1.0
            bg_alpha = clamp(0.5 - sd_round_rect(x, y, 0.94, 0.36) / px)
            t = (y + 1) / 2
            colour = (0.20 + 0.10 * (1 - t), 0.24 + 0.14 * (1 - t), 0.62 + 0.20 * (1 - t))
            ring = abs(math.hypot(x + 0.12, y + 0.12) - 0.40) - 0.10
            handle = sd_segment(x, y, 0.20, 0.20, 0.52, 0.52) - 0.11
            fg_alpha = clamp(0.5 - min(ring, handle) / px)
            colour = over(colour, (0.97, 0.97, 1.0), fg_alpha)
            a = bg_alpha
            out += bytes(int(round(clamp(c) * 255)) for c in colour) + bytes([int(round(a * 255))])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + rgba[r * size * 4:(r + 1) * size * 4] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return head + entries + blobs


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    pixels = {s: render(s) for s in (32, 128, 256)}
    pngs = {s: png(s, p) for s, p in pixels.items()}
    (HERE / "32x32.png").write_bytes(pngs[32])
    (HERE / "128x128.png").write_bytes(pngs[128])
    (HERE / "128x128@2x.png").write_bytes(pngs[256])
    (HERE / "icon.ico").write_bytes(ico([(32, pngs[32]), (256, pngs[256])]))
    (HERE / "icon.icns").write_bytes(icns([(b"ic07", pngs[128]), (b"ic08", pngs[256])]))
    (HERE / "32x32.rgba").write_bytes(pixels[32])


if __name__ == "__main__":
    main()
