#!/usr/bin/env python3
"""Draws the Quilvex icon and writes it as quilvex.ico, or as the PNG icons of a Linux desktop.

quilvex.ico carries a single 215 x 203 picture as an uncompressed 32-bit bitmap with an alpha channel (no PNG
inside), a form that every Windows version and Qt's ICO reader can read. The picture: a device's screen with a page
of coloured lines, the "<" and ">" buttons below it. Run it again after changing the drawing; it needs only Python 3.

    make_icon.py [OUT.ico]      the Windows icon (default: quilvex.ico beside this script)
    make_icon.py --png DIR      DIR/NxN/apps/quilvex.png for every size in PNG_SIZES (the build does this)
"""
import struct
import sys
import zlib
from pathlib import Path

W, H = 215, 203
SS = 4  # samples per pixel side, for smooth edges


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def chevron(cx, cy, size, pointing_left, width):
    # Two strokes meeting at the tip.
    def inside(x, y):
        dx = (cx - x) if pointing_left else (x - cx)
        dy = abs(y - cy)
        if dy > size or dx < -size / 2 - width or dx > size / 2 + width:
            return False
        # Tip at dx = size/2; arms go back to dx = -size/2 at dy = size.
        arm = size / 2 - dy
        return abs(dx - arm) <= width
    return inside


# Shapes painted in order, later ones on top: (test, RGBA).
SHAPES = [
    (rounded_rect(4, 4, 210, 198, 26), (38, 50, 64, 255)),         # device body
    (rounded_rect(18, 16, 196, 134, 10), (250, 250, 246, 255)),    # screen
    (rounded_rect(30, 28, 184, 48, 4), (255, 255, 255, 255)),      # line 1: blue on white
    (rounded_rect(38, 32, 150, 44, 3), (0, 0, 255, 255)),
    (rounded_rect(30, 56, 184, 76, 4), (239, 239, 239, 255)),      # line 2: green on grey
    (rounded_rect(54, 60, 166, 72, 3), (0, 143, 0, 255)),
    (rounded_rect(30, 84, 184, 104, 4), (239, 239, 239, 255)),     # line 3: olive on grey
    (rounded_rect(44, 88, 120, 100, 3), (79, 79, 0, 255)),
    (rounded_rect(128, 88, 172, 100, 3), (79, 79, 0, 255)),
    (rounded_rect(70, 112, 144, 124, 3), (0, 0, 255, 255)),        # line 4
    (rounded_rect(24, 146, 100, 186, 8), (92, 110, 130, 255)),     # "<" key
    (rounded_rect(114, 146, 190, 186, 8), (92, 110, 130, 255)),    # ">" key
    (chevron(62, 166, 12, True, 3.2), (255, 255, 255, 255)),
    (chevron(152, 166, 12, False, 3.2), (255, 255, 255, 255)),
]


def pixel(px, py):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SS):
        for sx in range(SS):
            x = px + (sx + 0.5) / SS
            y = py + (sy + 0.5) / SS
            colour = (0, 0, 0, 0)
            for test, rgba in SHAPES:
                if test(x, y):
                    colour = rgba
            a = colour[3] / 255.0
            acc[0] += colour[0] * a
            acc[1] += colour[1] * a
            acc[2] += colour[2] * a
            acc[3] += a
    n = SS * SS
    alpha = acc[3] / n
    if alpha == 0:
        return (0, 0, 0, 0)
    # Straight (not premultiplied) alpha, as icons store it.
    return tuple(int(round(c / acc[3])) for c in acc[:3]) + (int(round(alpha * 255)),)


def ico_bytes():
    rows = [[pixel(x, y) for x in range(W)] for y in range(H)]
    xor = bytearray()
    for y in reversed(range(H)):  # bitmaps are stored bottom-up
        for r, g, b, a in rows[y]:
            xor += bytes((b, g, r, a))
    mask_stride = ((W + 31) // 32) * 4
    and_mask = bytearray()
    for y in reversed(range(H)):
        bits = bytearray(mask_stride)
        for x in range(W):
            if rows[y][x][3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        and_mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, W, H * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + bytes(xor) + bytes(and_mask)
    icondir = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', W, H, 0, 0, 1, 32, len(image), 6 + 16)
    return icondir + entry + image


# The sizes of the freedesktop.org hicolor theme that the package installs. Every one divides PNG_GRID, so each
# PNG pixel averages a whole block of samples of one drawing.
PNG_SIZES = (16, 24, 32, 48, 64, 128, 256)
PNG_GRID = 768


def square_samples():
    """Samples the picture on a PNG_GRID x PNG_GRID grid over a square that holds it centred (icon themes want
    square icons). Returns rows of premultiplied (r, g, b, a) with a from 0 to 1."""
    side = max(W, H)
    step = side / PNG_GRID
    x_off, y_off = (side - W) / 2, (side - H) / 2
    rows = []
    for j in range(PNG_GRID):
        y = (j + 0.5) * step - y_off
        row = []
        for i in range(PNG_GRID):
            x = (i + 0.5) * step - x_off
            colour = (0, 0, 0, 0)
            for test, rgba in SHAPES:
                if test(x, y):
                    colour = rgba
            a = colour[3] / 255.0
            row.append((colour[0] * a, colour[1] * a, colour[2] * a, a))
        rows.append(row)
    return rows


def scaled(samples, size):
    """Averages blocks of samples into a size x size image of straight-alpha RGBA pixels."""
    block = PNG_GRID // size
    n = block * block
    image = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(py * block, (py + 1) * block):
                for r, g, b, a in samples[sy][px * block:(px + 1) * block]:
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(c / acc[3])) for c in acc[:3]) + (int(round(acc[3] / n * 255)),))
        image.append(row)
    return image


def png_bytes(image):
    """An 8-bit RGBA PNG with no time or text chunks, so the same drawing always gives the same bytes."""
    size = len(image)
    raw = b''.join(b'\x00' + bytes(c for pixel in row for c in pixel) for row in image)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')


def write_pngs(directory):
    samples = square_samples()
    for size in PNG_SIZES:
        out = directory / f'{size}x{size}' / 'apps' / 'quilvex.png'
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(png_bytes(scaled(samples, size)))
        print(f'wrote {out}')


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == '--png':
        write_pngs(Path(sys.argv[2]))
        sys.exit(0)
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name('quilvex.ico')
    out.write_bytes(ico_bytes())
    print(f'wrote {out}')
