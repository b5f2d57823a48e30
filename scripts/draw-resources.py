#!/usr/bin/env python3
"""Draws the program's icon and About picture as XPM files in
src/resources/, and the desktop's icons as PNG files in data/icons/: a small
piano motif, in the 16 colours of the standard palette. Run it again after
changing a drawing; the build only reads the files it wrote.

    scripts/draw-resources.py [resource folder [desktop icon folder]]
"""
import os
import struct
import sys
import zlib

# The 16 colours of the standard palette, with the XPM character of each.
PALETTE = [
    ("0", "#000000"),  # black
    ("1", "#000080"),  # dark blue
    ("2", "#008000"),  # dark green
    ("3", "#008080"),  # dark cyan
    ("4", "#800000"),  # dark red
    ("5", "#800080"),  # dark pink
    ("6", "#808000"),  # brown
    ("7", "#CCCCCC"),  # pale grey
    ("8", "#808080"),  # dark grey
    ("9", "#0000FF"),  # blue
    ("a", "#00FF00"),  # green
    ("b", "#00FFFF"),  # cyan
    ("c", "#FF0000"),  # red
    ("d", "#FF00FF"),  # pink
    ("e", "#FFFF00"),  # yellow
    ("f", "#FFFFFF"),  # white
]
NONE = " "  # transparent, for icons only
BLACK, DARKBLUE, DARKGREY, PALEGREY, BLUE, CYAN, RED, YELLOW, WHITE = "0", "1", "8", "7", "9", "b", "c", "e", "f"

# Black keys follow these white keys of an octave (C D E F G A B).
BLACK_AFTER = {0, 1, 3, 4, 5}


class Canvas:
    def __init__(self, width, height, fill):
        self.width = width
        self.height = height
        self.rows = [[fill] * width for _ in range(height)]

    def rect(self, x0, y0, x1, y1, colour):
        """Fills the rectangle with both corners included (y down)."""
        for y in range(max(0, y0), min(self.height, y1 + 1)):
            for x in range(max(0, x0), min(self.width, x1 + 1)):
                self.rows[y][x] = colour

    def frame(self, x0, y0, x1, y1, colour):
        self.rect(x0, y0, x1, y0, colour)
        self.rect(x0, y1, x1, y1, colour)
        self.rect(x0, y0, x0, y1, colour)
        self.rect(x1, y0, x1, y1, colour)

    def ellipse(self, cx, cy, rx, ry, colour):
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                if 0 <= x < self.width and 0 <= y < self.height:
                    if ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0:
                        self.rows[y][x] = colour

    def xpm(self, name, transparent):
        colours = PALETTE + ([(NONE, "None")] if transparent else [])
        lines = ["/* XPM */", "static const char *%s[] = {" % name,
                 '"%d %d %d 1",' % (self.width, self.height, len(colours))]
        lines += ['"%s c %s",' % (ch, value) for ch, value in colours]
        lines += ['"%s",' % "".join(row) for row in self.rows]
        lines[-1] = lines[-1].rstrip(",")
        lines.append("};")
        return "\n".join(lines) + "\n"

    def png(self):
        """The picture as an 8-bit RGBA PNG; the transparent colour is clear."""
        rgba = {ch: bytes.fromhex(value[1:]) + b"\xff" for ch, value in PALETTE}
        rgba[NONE] = b"\0\0\0\0"
        raw = b"".join(b"\0" + b"".join(rgba[ch] for ch in row) for row in self.rows)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def keyboard(c, x0, y0, x1, y1, whites, pressed=None):
    """A piano keyboard of `whites` white keys inside the given box."""
    c.rect(x0, y0, x1, y1, BLACK)
    inner = x1 - x0 - 1
    key = inner / whites
    for i in range(whites):
        kx0 = x0 + 1 + round(i * key)
        kx1 = x0 + round((i + 1) * key) - (1 if i < whites - 1 else 0)
        c.rect(kx0, y0 + 1, kx1, y1 - 1, CYAN if i == pressed else WHITE)
    black_w = max(1, round(key * 0.6))
    black_h = round((y1 - y0) * 0.6)
    for i in range(whites - 1):
        if i % 7 in BLACK_AFTER:
            edge = x0 + round((i + 1) * key)
            c.rect(edge - black_w // 2, y0 + 1, edge - black_w // 2 + black_w - 1, y0 + black_h, BLACK)


def note(c, x, y, size, colour, flag=True):
    """An eighth note whose head is centred at (x, y)."""
    rx, ry = size * 0.55, size * 0.4
    c.ellipse(x, y, rx, ry, colour)
    stem_x = round(x + rx - 0.5)
    stem_top = round(y - size * 2.2)
    c.rect(stem_x, stem_top, stem_x, round(y), colour)
    if flag:
        for i in range(max(1, round(size * 0.9))):
            c.rect(stem_x + 1 + i // 2, stem_top + i, stem_x + 1 + i // 2, stem_top + i, colour)


def icon(size):
    c = Canvas(size, size, NONE)
    whites = 4 if size <= 16 else 5 if size <= 20 else 7
    top = size * 2 // 5 if size >= 32 else size // 3
    keyboard(c, 0, top, size - 1, size - 1, whites)
    if size >= 20:
        note(c, size * 0.3, top - size * 0.12, size / 8, DARKBLUE)
        note(c, size * 0.7, top - size * 0.22, size / 8, RED)
    return c


def picture(size):
    c = Canvas(size, size, PALETTE[7][0])
    # A staff with a few notes, above a keyboard with one key pressed.
    staff_top, gap = round(size * 0.1), max(2, round(size * 0.06))
    for i in range(5):
        y = staff_top + i * gap
        c.rect(round(size * 0.06), y, round(size * 0.94), y, DARKGREY)
    heads = [(0.25, 3.5, BLUE), (0.42, 2.5, DARKBLUE), (0.58, 1.5, RED), (0.75, 3.0, BLUE)]
    for fx, line, colour in heads:
        note(c, size * fx, staff_top + gap * line, gap * 0.95, colour)
    c.frame(0, 0, size - 1, size - 1, DARKGREY)
    keyboard(c, round(size * 0.06), round(size * 0.5), round(size * 0.94), round(size * 0.92), 10, pressed=4)
    c.rect(round(size * 0.06), round(size * 0.93), round(size * 0.94), round(size * 0.95), YELLOW)
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "resources")
    icons = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "data", "icons")
    files = {}
    for size in (16, 20, 32, 40):
        files["quorvel%d.xpm" % size] = icon(size).xpm("quorvel%d" % size, transparent=True)
    for size in (90, 112):
        files["about%d.xpm" % size] = picture(size).xpm("about%d" % size, transparent=False)
    for name, text in files.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(text)
    # The sizes of the desktop's icon theme that application menus use.
    os.makedirs(icons, exist_ok=True)
    for size in (16, 32, 48, 64, 128):
        with open(os.path.join(icons, "quorvel-%d.png" % size), "wb") as f:
            f.write(icon(size).png())


if __name__ == "__main__":
    main()
