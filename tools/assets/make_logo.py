#!/usr/bin/python3
"""Draws ui/assets/logo.png: the QUILLMARSH wordmark on a transparent
1086 x 362 canvas. Needs Debian's python3-pil and python3-numpy and the
page font in ui/fonts.

Usage: make_logo.py [OUT.png]
"""

import os
import sys

import numpy as np
from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FONT = os.path.join(ROOT, "ui", "fonts", "Montserrat-VariableFont_wght.ttf")
W, H = 1086, 362
SS = 2  # drawn at twice the size, then reduced, for clean edges

ACCENT = (46, 155, 255)
ACCENT_BRIGHT = (91, 178, 255)
ACCENT_DEEP = (26, 99, 184)


def font(size, weight):
    f = ImageFont.truetype(FONT, size)
    f.set_variation_by_axes([weight])
    return f


def vertical_gradient(w, h, stops):
    """stops: [(position 0..1, (r, g, b))] -> RGB float array h x w x 3."""
    ys = np.linspace(0, 1, h)
    out = np.zeros((h, w, 3))
    for c in range(3):
        out[:, :, c] = np.interp(ys, [p for p, _ in stops],
                                 [col[c] for _, col in stops])[:, None]
    return out


def word_mask(w, h):
    """The word itself, letter-spaced, sized to fill most of the width."""
    text = "QUILLMARSH"
    size = 150 * SS
    while True:
        f = font(size, 800)
        track = int(0.06 * size)
        widths = [f.getlength(ch) for ch in text]
        total = sum(widths) + track * (len(text) - 1)
        if total <= w * 0.9:
            break
        size -= SS
    mask = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(mask)
    x = (w - total) / 2
    top, bottom = f.getbbox("H")[1], f.getbbox("H")[3]
    y = h * 0.38 - (top + bottom) / 2
    for ch, cw in zip(text, widths):
        d.text((x, y), ch, font=f, fill=255)
        x += cw + track
    return mask, (y + top, y + bottom), ((w - total) / 2, (w + total) / 2)


def quill(w, h, cap_bottom, span):
    """A quill feather under the word: nib at the left, plume to the right."""
    left, right = span[0] + 0.04 * (span[1] - span[0]), span[1]
    length = right - left
    base_y = cap_bottom + 58 * SS
    sag = 9 * SS

    def spine(t):
        return left + t * length, base_y - sag * np.sin(np.pi * t)

    vane = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(vane)
    start = 0.2  # bare quill before the vane
    top, bottom = [], []
    for i in range(201):
        t = start + (1 - start) * i / 200
        u = (t - start) / (1 - start)
        width = 30 * SS * u ** 0.55 * (1 - u ** 5) ** 0.5
        x, y = spine(t)
        top.append((x, y - width))
        bottom.append((x, y + 0.55 * width))
    d.polygon(top + bottom[::-1], fill=255)

    # Splits in the vane, slanting toward the tip as barbs do.
    cuts = ImageDraw.Draw(vane)
    for t, side, depth in ((0.48, -1, 0.8), (0.66, -1, 0.7), (0.83, -1, 0.65), (0.6, 1, 0.75)):
        x, y = spine(t)
        edge = 32 * SS if side < 0 else 19 * SS
        tip = (x + 3 * SS, y + side * edge * (1 - depth))
        cuts.polygon([(x - 10 * SS, y + side * edge * 1.3), tip,
                      (x - 4 * SS, y + side * edge * 1.3)], fill=0)

    shaft = Image.new("L", (w, h), 0)
    ds = ImageDraw.Draw(shaft)
    pts = [spine(i / 300) for i in range(301)]
    for i, ((x0, y0), (x1, y1)) in enumerate(zip(pts, pts[1:])):
        t = i / 300
        # Sharpened nib at the very left, then a shaft thinning to the tip.
        width = (1.5 + 3.5 * min(1, t / 0.06)) * (1 - 0.6 * t) * SS
        ds.line([(x0, y0), (x1, y1)], fill=255, width=max(1, int(round(width))))
    return vane, shaft, base_y - sag * np.sin(np.pi * (np.arange(w) - left) / length)


def glow(mask, radius, strength):
    g = mask.filter(ImageFilter.GaussianBlur(radius))
    return np.asarray(g, dtype=np.float64) / 255 * strength


def compose():
    w, h = W * SS, H * SS
    word, (cap_top, cap_bottom), span = word_mask(w, h)
    vane, shaft, spine_y = quill(w, h, cap_bottom, span)
    feather = ImageChops.lighter(vane, shaft)

    word_a = np.asarray(word, dtype=np.float64) / 255
    vane_a = np.asarray(vane, dtype=np.float64) / 255
    shaft_a = np.asarray(shaft, dtype=np.float64) / 255

    # Letters: white at the top into bright blue toward the baseline.
    fill = vertical_gradient(w, h, [
        (0, (255, 255, 255)),
        (cap_top / h, (255, 255, 255)),
        ((cap_top + 0.5 * (cap_bottom - cap_top)) / h, (222, 240, 255)),
        (cap_bottom / h, ACCENT_BRIGHT),
        (1, ACCENT_BRIGHT),
    ])
    # Feather: deep blue at the quill into bright blue at the plume, with
    # faint barb lines.
    xs = np.linspace(0, 1, w)
    vane_fill = np.zeros((h, w, 3))
    for c in range(3):
        vane_fill[:, :, c] = np.interp(xs, [span[0] / w, 0.5, span[1] / w],
                                       [ACCENT_DEEP[c], ACCENT[c], ACCENT_BRIGHT[c]])[None, :]
    yy, xx = np.mgrid[0:h, 0:w]
    above = yy < spine_y[None, :]
    slant = np.where(above, xx * 0.9 + yy * 1.4, xx * 0.9 - yy * 1.4)
    barbs = 0.82 + 0.18 * (np.sin(slant / (3.2 * SS)) > 0.6)
    vane_fill *= barbs[:, :, None]
    shaft_fill = np.broadcast_to(np.array((235, 245, 255), dtype=np.float64), (h, w, 3))

    # Dark rim so the word holds on bright parts of the backdrop.
    def dilate(m, r):
        return np.asarray(m.filter(ImageFilter.MaxFilter(2 * r + 1)), dtype=np.float64) / 255
    rim = np.maximum(dilate(word, 3 * SS), dilate(feather, 2 * SS))
    halo = np.clip(glow(word, 20 * SS, 0.6) + glow(feather, 12 * SS, 0.55), 0, 1)

    rgb = np.zeros((h, w, 3))
    alpha = np.zeros((h, w))

    def over(col, a):
        nonlocal rgb, alpha
        out_a = a + alpha * (1 - a)
        safe = np.where(out_a > 0, out_a, 1)[:, :, None]
        rgb = (col * a[:, :, None] + rgb * (alpha * (1 - a))[:, :, None]) / safe
        alpha = out_a

    # Back to front: blue halo, dark rim, feather, letters.
    over(np.broadcast_to(np.array(ACCENT, dtype=np.float64), (h, w, 3)), halo)
    over(np.broadcast_to(np.array((4, 12, 26), dtype=np.float64), (h, w, 3)), rim * 0.85)
    over(vane_fill, vane_a)
    over(shaft_fill, shaft_a)
    over(fill, word_a)

    img = np.dstack([np.clip(rgb, 0, 255), np.clip(alpha * 255, 0, 255)]).astype(np.uint8)
    return Image.fromarray(img, "RGBA").resize((W, H), Image.LANCZOS)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "ui", "assets", "logo.png")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    compose().save(out, optimize=True)
    print(out, os.path.getsize(out))


if __name__ == "__main__":
    main()
