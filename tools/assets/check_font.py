#!/usr/bin/python3
"""Checks the page's font: TrueType outlines, a 'wght' axis from 100 to 900,
and a glyph for every character of the given text files.

Usage: check_font.py FONT.ttf TEXTFILE...   (exit status 1 on a problem)
Needs Debian's python3-fonttools.
"""

import sys
import unicodedata

from fontTools.ttLib import TTFont


def problems(font_path, text_paths):
    found = []
    font = TTFont(font_path)
    if "glyf" not in font:
        found.append("no TrueType outlines (glyf table)")
    axes = {a.axisTag: a for a in font["fvar"].axes} if "fvar" in font else {}
    wght = axes.get("wght")
    if wght is None:
        found.append("no 'wght' axis")
    elif (wght.minValue, wght.maxValue) != (100, 900):
        found.append("'wght' axis is %g..%g, not 100..900" % (wght.minValue, wght.maxValue))
    cmap = font.getBestCmap()
    for path in text_paths:
        with open(path, encoding="utf-8") as f:
            chars = set(f.read())
        for ch in sorted(chars):
            if ch in "\n\r\t":
                continue
            if ord(ch) not in cmap:
                name = unicodedata.name(ch, "?")
                found.append("%s: no glyph for U+%04X %s" % (path, ord(ch), name))
    return found


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    found = problems(sys.argv[1], sys.argv[2:])
    for p in found:
        print(p)
    print("font check: %d problem(s)" % len(found))
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
