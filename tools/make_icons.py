#!/usr/bin/env python3
"""Draws the program icon (a card with a blue gem) at every size the program and the desktop use.

Writes src/res/icon16.xpm and icon32.xpm (compiled into the program),
src/res/icons/cardquery-N.png for the hicolor theme and src/res/icons/cardquery.svg, the same
drawing as shapes for any other size. Run it after changing the drawing;
its outputs are committed, so building needs no Python.
"""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "res")
PALETTE = {".": None, "k": (0x3B, 0x24, 0x10), "o": (0xE0, 0x8A, 0x1E), "y": (0xF6, 0xD2, 0x7A),
           "b": (0x1F, 0x5F, 0xBF), "c": (0x8F, 0xC3, 0xFF), "w": (0xFF, 0xFF, 0xFF)}


def draw(size):
    s = size / 32.0
    grid = [["."] * size for _ in range(size)]
    x0, x1, y0, y1 = round(6 * s), round(25 * s), round(2 * s), round(29 * s)
    border = max(1, round(s))
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            if (x - x0 < border or x1 - x < border) and (y - y0 < border or y1 - y < border) and border == 1:
                if x in (x0, x1) and y in (y0, y1):
                    continue
            edge = x - x0 < border or x1 - x < border or y - y0 < border or y1 - y < border
            grid[y][x] = "k" if edge else "o"
    px0, px1 = x0 + max(1, round(2 * s)), x1 - max(1, round(2 * s))
    py0, py1 = y0 + max(1, round(3 * s)), y0 + round(15 * s)
    for y in range(py0, py1 + 1):
        for x in range(px0, px1 + 1):
            grid[y][x] = "y"
    cx, cy = (px0 + px1) / 2, (py0 + py1) / 2
    r = (py1 - py0) / 2 - max(0.5, s)
    for y in range(py0, py1 + 1):
        for x in range(px0, px1 + 1):
            d = abs(x - cx) + abs(y - cy)
            if d <= r:
                grid[y][x] = "b" if d > r * 0.45 else "c"
    for i, ty in enumerate((y0 + round(19 * s), y0 + round(22 * s), y0 + round(25 * s))):
        for dy in range(max(1, round(s))):
            if ty + dy < y1 - border + 1:
                for x in range(px0, px1 + 1 - (round(3 * s) if i == 2 else 0)):
                    grid[ty + dy][x] = "k" if size == 16 else "w"
    return grid


def write_xpm(size):
    grid = draw(size)
    used = sorted({c for row in grid for c in row})
    lines = ["/* XPM */", f"static const char* const card_icon_{size}[] = {{", f'"{size} {size} {len(used)} 1",']
    for c in used:
        colour = "None" if PALETTE[c] is None else "#%02X%02X%02X" % PALETTE[c]
        lines.append(f'"{c} c {colour}",')
    lines += [f'"{"".join(row)}",' for row in grid]
    lines[-1] = lines[-1].rstrip(",")
    lines.append("};")
    with open(os.path.join(ROOT, f"icon{size}.xpm"), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_png(size):
    grid = draw(size)
    raw = b""
    for row in grid:
        raw += b"\x00" + b"".join(bytes(PALETTE[c] + (255,)) if PALETTE[c] else b"\x00\x00\x00\x00" for c in row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(os.path.join(ROOT, "icons", f"cardquery-{size}.png"), "wb") as f:
        f.write(png)


def write_svg():
    """The drawing of draw() on its 32-unit grid, as shapes that scale without steps."""
    hexa = {c: "#%02X%02X%02X" % rgb for c, rgb in PALETTE.items() if rgb}
    # Card 6..25 x 2..29 with a one-unit border; picture 8..23 x 5..17 with a diamond; three lines.
    cx, cy, r = 16, 11.5, 5.5
    inner = r * 0.45
    shapes = [
        f'<rect x="6" y="2" width="20" height="28" fill="{hexa["k"]}"/>',
        f'<rect x="7" y="3" width="18" height="26" fill="{hexa["o"]}"/>',
        f'<rect x="8" y="5" width="16" height="13" fill="{hexa["y"]}"/>',
        f'<path d="M{cx} {cy - r}L{cx + r} {cy}L{cx} {cy + r}L{cx - r} {cy}Z" fill="{hexa["b"]}"/>',
        f'<path d="M{cx} {cy - inner:g}L{cx + inner:g} {cy}L{cx} {cy + inner:g}L{cx - inner:g} {cy}Z" '
        f'fill="{hexa["c"]}"/>',
    ]
    for i, y in enumerate((21, 24, 27)):
        shapes.append(f'<rect x="8" y="{y}" width="{13 if i == 2 else 16}" height="1" fill="{hexa["w"]}"/>')
    svg = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 32 32">\n'
           + "".join(f"  {shape}\n" for shape in shapes) + "</svg>\n")
    with open(os.path.join(ROOT, "icons", "cardquery.svg"), "w") as f:
        f.write(svg)


if __name__ == "__main__":
    for size in (16, 32):
        write_xpm(size)
    for size in (16, 32, 48, 64, 128, 256):
        write_png(size)
    write_svg()
