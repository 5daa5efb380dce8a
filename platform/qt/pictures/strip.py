#!/usr/bin/env python3
"""Fills the disabled half of a tool-glyph strip from its enabled half.

A glyph file is drawn by hand as a 16 x 16 XPM (or is already a 32 x 16 strip, whose right
half is then drawn again). The colour of the bottom-left pixel is the transparent colour.
The disabled image keeps the outline of the picture and its black strokes in grey, with a
white highlight one pixel down and right, the look of a greyed button face. Colour keys
after a colon count as strokes too (help.xpm:r keeps the red question mark).

    python3 strip.py door.xpm help.xpm:r ...   # rewrites the files in place
"""
import re
import sys

GREY, WHITE = "#808080", "#FFFFFF"


def parse(text):
    rows = re.findall(r'"([^"]*)"', text)
    w, h, ncolors, cpp = (int(v) for v in rows[0].split()[:4])
    colours = {}
    for line in rows[1 : 1 + ncolors]:
        key, rest = line[:cpp], line[cpp:].split()
        colours[key] = rest[rest.index("c") + 1].upper()
    return w, h, colours, rows[1 + ncolors : 1 + ncolors + h]


def key_for(colours, value, spare):
    for key, colour in colours.items():
        if colour == value:
            return key
    key = next(c for c in spare if c not in colours)
    colours[key] = value
    return key


def disabled(pixels, colours, clear, strokes):
    h, w = len(pixels), len(pixels[0])

    def opaque(x, y):
        return 0 <= x < w and 0 <= y < h and pixels[y][x] != clear

    def stroke(x, y):
        if not opaque(x, y):
            return False
        edge = any(not opaque(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
        return edge or pixels[y][x] in strokes or colours[pixels[y][x]] == "#000000"

    grey = key_for(colours, GREY, "gG8")
    white = key_for(colours, WHITE, "wW9")
    out = [[clear] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            if stroke(x, y) and x + 1 < w and y + 1 < h:
                out[y + 1][x + 1] = white
    for y in range(h):
        for x in range(w):
            if stroke(x, y):
                out[y][x] = grey
    return ["".join(row) for row in out]


def rewrite(arg):
    path, _, strokes = arg.partition(":")
    with open(path, encoding="ascii") as f:
        text = f.read()
    w, h, colours, rows = parse(text)
    enabled = [row[:16] for row in rows]
    clear = enabled[h - 1][0]
    second = disabled(enabled, colours, clear, strokes)
    name = re.search(r"char\s*\*\s*(?:const\s+)?(\w+)", text).group(1)
    lines = [f"{32} {h} {len(colours)} 1"]
    lines += [f"{k} c {v}" for k, v in colours.items()]
    lines += [a + b for a, b in zip(enabled, second)]
    body = ",\n".join(f'"{line}"' for line in lines)
    with open(path, "w", encoding="ascii") as f:
        f.write(f"/* XPM */\nstatic const char *{name}[] = {{\n{body}\n}};\n")


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        rewrite(arg)
