#!/usr/bin/env python3
"""Draws the launcher's icon at every size it ships and writes the icon files.

    tools/make_icons.py [ICONS_DIR] [PAGE_ICON]

Writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (32, 16, 24, 48, 64 and 256
pixels in PNG form, in that order) and icon.icns into ICONS_DIR (default icons/), and the
page's 128 x 128 picture to PAGE_ICON (default ui/src/assets/icon.png). The files are
committed; run this again only to change the picture.
"""
import struct
import sys
import zlib
from pathlib import Path


def pixel(x, y, size):
    """RGBA of the point (x, y) in [0, 1)^2: a rounded dark square with a green Z."""
    r = 0.18  # corner radius
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    bar = 0.16
    left, right, top, bottom = 0.24, 0.76, 0.24, 0.76
    in_z = False
    if left <= x <= right and (top <= y <= top + bar or bottom - bar <= y <= bottom):
        in_z = True
    elif top + bar <= y <= bottom - bar:
        # the diagonal from the top right to the bottom left
        t = (y - (top + bar)) / ((bottom - bar) - (top + bar))
        centre = right - t * (right - left)
        if abs(x - centre) <= bar * 0.75:
            in_z = True
    if in_z:
        return (96, 214, 120, 255)
    shade = int(40 + 30 * y)
    return (shade // 2, shade // 2 + 6, shade, 255)


def render(size):
    samples = 4
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    p = pixel(x, y, size)
                    acc[0] += p[0] * p[3]
                    acc[1] += p[1] * p[3]
                    acc[2] += p[2] * p[3]
                    acc[3] += p[3]
            a = acc[3]
            n = samples * samples
            if a == 0:
                row += bytes(4)
            else:
                row += bytes((acc[0] // a, acc[1] // a, acc[2] // a, a // n))
        rows.append(bytes(row))
    return rows


def png(size):
    rows = render(size)
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    kinds = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08"}
    body = b""
    for size, data in images:
        if size in kinds:
            body += kinds[size] + struct.pack(">I", len(data) + 8) + data
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    root = Path(__file__).resolve().parent.parent
    icons = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "icons"
    page_icon = Path(sys.argv[2]) if len(sys.argv) > 2 else root / "ui/src/assets/icon.png"
    icons.mkdir(parents=True, exist_ok=True)
    page_icon.parent.mkdir(parents=True, exist_ok=True)
    cache = {s: png(s) for s in (16, 24, 32, 48, 64, 128, 256)}
    (icons / "32x32.png").write_bytes(cache[32])
    (icons / "128x128.png").write_bytes(cache[128])
    (icons / "128x128@2x.png").write_bytes(cache[256])
    (icons / "icon.ico").write_bytes(ico([(s, cache[s]) for s in (32, 16, 24, 48, 64, 256)]))
    (icons / "icon.icns").write_bytes(icns([(s, cache[s]) for s in (16, 32, 64, 128, 256)]))
    page_icon.write_bytes(cache[128])


if __name__ == "__main__":
    main()
