#!/usr/bin/env python3
"""Draws the forwarder's application icon and writes it as quellmarex.ico.

The artwork: a printer taking in a sheet marked with a downward arrow and giving out a printed
page. Each image is drawn at its own size from one layout on a 16-unit grid, with rectangle
edges snapped to whole pixels so the 16-pixel image stays crisp, and with 8 x 8 samples per
pixel for the slanted edges of the arrow head.

Images: 16, 24, 32, 48, 64, 72, 96 and 128 pixels square; 32 bits per pixel (BGRA) except the
32-pixel image, which has 24 bits per pixel and relies on its AND mask for transparency. Every
image is an uncompressed DIB with its AND mask, as icon resources expect.

Plain Python, no image library. Usage: draw_icon.py [output.ico] [--preview sheet.png]
"""
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 72, 96, 128]
BITS = {32: 24}  # bits per pixel where not 32
SAMPLES = 8

OUTLINE = (0x2B, 0x33, 0x3D)
PAPER = (0xFF, 0xFF, 0xFF)
ARROW = (0x17, 0x6F, 0xD4)
BODY_TOP = (0x6A, 0x7B, 0x8E)
BODY_BOTTOM = (0x41, 0x4E, 0x5E)
SLOT = (0x1B, 0x21, 0x28)
TEXT = (0x8A, 0x95, 0xA3)
LIGHT = (0x3F, 0xC2, 0x4F)


def snap(value, scale):
    return round(value * scale)


class Canvas:
    """An RGBA canvas (straight alpha) painted by sampled coverage."""

    def __init__(self, size):
        self.size = size
        self.scale = size / 16.0
        self.pixels = [[(0, 0, 0, 0.0)] * size for _ in range(size)]

    def paint(self, inside, color, box=None):
        """Paints colour where inside(x, y) holds, weighted by the sampled coverage of each pixel.

        color is an RGB triple or a function of the pixel row giving one."""
        size = self.size
        x0, y0, x1, y1 = box if box else (0, 0, size, size)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(size, int(x1) + 1), min(size, int(y1) + 1)
        for py in range(y0, y1):
            rgb = color(py) if callable(color) else color
            for px in range(x0, x1):
                hits = 0
                for sy in range(SAMPLES):
                    y = py + (sy + 0.5) / SAMPLES
                    for sx in range(SAMPLES):
                        if inside(px + (sx + 0.5) / SAMPLES, y):
                            hits += 1
                if hits:
                    self.blend(px, py, rgb, hits / (SAMPLES * SAMPLES))

    def blend(self, px, py, rgb, alpha):
        r, g, b, a = self.pixels[py][px]
        out_a = alpha + a * (1 - alpha)
        if out_a <= 0:
            return
        mix = lambda new, old: (new * alpha + old * a * (1 - alpha)) / out_a
        self.pixels[py][px] = (mix(rgb[0], r), mix(rgb[1], g), mix(rgb[2], b), out_a)

    def rect(self, x0, y0, x1, y1, color):
        """A rectangle given on the 16-unit grid, its edges snapped to whole pixels."""
        s = self.scale
        a, b, c, d = snap(x0, s), snap(y0, s), snap(x1, s), snap(y1, s)
        self.paint(lambda x, y: a <= x < c and b <= y < d, color, (a, b, c, d))
        return a, b, c, d

    def framed_rect(self, x0, y0, x1, y1, fill, frame):
        a, b, c, d = self.rect(x0, y0, x1, y1, frame)
        t = self.line_width()
        self.paint(lambda x, y: a + t <= x < c - t and b + t <= y < d - t, fill, (a, b, c, d))

    def rounded_rect(self, x0, y0, x1, y1, radius, fill, frame):
        s = self.scale
        a, b, c, d = snap(x0, s), snap(y0, s), snap(x1, s), snap(y1, s)
        t = self.line_width()

        def inside_rounded(inset, r):
            r = max(r - inset, 0.0)
            left, top, right, bottom = a + inset, b + inset, c - inset, d - inset

            def inside(x, y):
                if not (left <= x < right and top <= y < bottom):
                    return False
                cx = min(max(x, left + r), right - r)
                cy = min(max(y, top + r), bottom - r)
                return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

            return inside

        r = radius * s
        self.paint(inside_rounded(0, r), frame, (a, b, c, d))
        self.paint(inside_rounded(t, r), fill, (a, b, c, d))

    def polygon(self, points, color):
        """A convex polygon on the 16-unit grid, anti-aliased; its corners' rows are snapped to
        whole pixels, so a level edge meets a snapped rectangle without a half-covered row."""
        s = self.scale
        pts = [(x * s, snap(y, s)) for x, y in points]
        n = len(pts)
        area = sum(pts[i][0] * pts[(i + 1) % n][1] - pts[(i + 1) % n][0] * pts[i][1] for i in range(n))
        sign = 1 if area > 0 else -1

        def inside(x, y):
            for i in range(n):
                (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
                if sign * ((bx - ax) * (y - ay) - (by - ay) * (x - ax)) < 0:
                    return False
            return True

        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        self.paint(inside, color, (min(xs), min(ys), max(xs), max(ys)))

    def line_width(self):
        return max(1, round(self.scale * 0.5))


def gradient(top, bottom, y0, y1):
    def color(py):
        f = min(max((py - y0) / max(y1 - y0 - 1, 1), 0.0), 1.0)
        return tuple(round(t + (b - t) * f) for t, b in zip(top, bottom))

    return color


def draw(size):
    c = Canvas(size)
    s = c.scale
    t = c.line_width()
    # The sheet going in, with the arrow that says where it goes.
    c.framed_rect(4, 0, 12, 8, PAPER, OUTLINE)
    c.rect(7, 1, 9, 3.5, ARROW)
    c.polygon([(5, 3.5), (11, 3.5), (8, 6.75)], ARROW)
    # The printer's body, its paper slot and its ready light.
    c.rounded_rect(0, 7, 16, 13, 1.5, gradient(BODY_TOP, BODY_BOTTOM, snap(7, s), snap(13, s)), OUTLINE)
    c.rect(2, 10, 14, 11, SLOT)
    c.rect(12.5, 8.25, 14, 9.25, LIGHT)
    # The printed page coming out, with two lines of print, each at least a pixel high and
    # apart.
    c.framed_rect(3, 10.5, 13, 16, PAPER, OUTLINE)
    line = max(1, round(0.6 * s))
    first = snap(12, s)
    second = max(first + 2 * line, snap(13.75, s))
    c.paint(lambda x, y: snap(5, s) <= x < snap(11, s) and first <= y < first + line, TEXT)
    c.paint(lambda x, y: snap(5, s) <= x < snap(9.5, s) and second <= y < second + line, TEXT)
    return c.pixels


def to_bytes(channel):
    return max(0, min(255, round(channel)))


def dib(pixels, bits):
    """An icon image: BITMAPINFOHEADER (height doubled), bottom-up colour rows, AND mask."""
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for r, g, b, a in row:
            if bits == 32:
                line += bytes((to_bytes(b), to_bytes(g), to_bytes(r), to_bytes(a * 255)))
            elif a >= 0.5:
                # No alpha channel: edge pixels are flattened onto white, the usual background.
                line += bytes(to_bytes(ch * a + 255 * (1 - a)) for ch in (b, g, r))
            else:
                line += b"\0\0\0"
        line += b"\0" * (-len(line) % 4)
        colour += line
    mask = bytearray()
    for row in reversed(pixels):
        line = bytearray((size + 7) // 8)
        for x, (_, _, _, a) in enumerate(row):
            transparent = a < 0.5 if bits != 32 else a == 0
            if transparent:
                line[x // 8] |= 0x80 >> (x % 8)
        line += b"\0" * (-len(line) % 4)
        mask += line
    return header + bytes(colour) + bytes(mask)


def ico(images):
    """An .ico file: ICONDIR, one ICONDIRENTRY per image, then the images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def png(width, height, rows):
    """A PNG of RGBA rows, for looking at the artwork."""
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def preview(drawn, path):
    """Every image side by side at 4 times its size on a light checkerboard."""
    zoom, gap = 4, 8
    width = sum(size * zoom + gap for size in SIZES) + gap
    height = max(SIZES) * zoom + 2 * gap
    rows = []
    for y in range(height):
        row = bytearray()
        left = gap
        for x in range(width):
            checker = 0xF0 if ((x // 8) + (y // 8)) % 2 else 0xD0
            row += bytes((checker, checker, checker, 255))
        for size in SIZES:
            py = (y - gap) // zoom
            if 0 <= y - gap < size * zoom:
                for px in range(size):
                    r, g, b, a = drawn[size][py][px]
                    for z in range(zoom):
                        i = 4 * (left + px * zoom + z)
                        bg = row[i]
                        row[i:i + 3] = bytes(to_bytes(ch * a + bg * (1 - a)) for ch in (r, g, b))
            left += size * zoom + gap
        rows.append(row)
    with open(path, "wb") as f:
        f.write(png(width, height, rows))


def main(argv):
    output = "quellmarex.ico"
    sheet = None
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--preview":
            sheet = args.pop(0)
        else:
            output = arg
    drawn = {size: draw(size) for size in SIZES}
    with open(output, "wb") as f:
        f.write(ico([(size, BITS.get(size, 32), dib(drawn[size], BITS.get(size, 32))) for size in SIZES]))
    if sheet:
        preview(drawn, sheet)


if __name__ == "__main__":
    main(sys.argv[1:])
