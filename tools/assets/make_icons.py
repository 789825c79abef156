#!/usr/bin/python3
"""Draws the application icon: icons/icon-<size>.png for 16 to 256 pixels
and icons/quillmarsh.ico for the Windows executable. Needs Debian's
python3-pil and python3-numpy and the page font in ui/fonts.

Usage: make_icons.py [OUT_DIR]
"""

import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

from make_logo import ACCENT, ACCENT_BRIGHT, ACCENT_DEEP, ROOT, font

PNG_SIZES = [16, 24, 32, 48, 64, 128, 256]
ICO_SIZES = [16, 24, 32, 48, 64, 256]
M = 1024  # master size; every icon is reduced from a drawing at this scale


def rounded_square(size, radius):
    mask = Image.new("L", (size, size), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, size - 1, size - 1), radius, fill=255)
    return np.asarray(mask, dtype=np.float64) / 255


def tile(margin):
    """Dark-blue tile lit from above, with a thin bright edge."""
    inner = M - 2 * margin
    yy, xx = np.mgrid[0:inner, 0:inner] / inner
    base = np.array([6, 14, 30], dtype=np.float64)
    lift = np.exp(-(((xx - 0.5) / 0.6) ** 2 + ((yy - 0.05) / 0.55) ** 2))
    rgb = base + lift[:, :, None] * (np.array(ACCENT_DEEP) - base) * 0.9
    shape = rounded_square(inner, inner * 0.22)
    ring = Image.new("L", (inner, inner), 0)
    ImageDraw.Draw(ring).rounded_rectangle((0, 0, inner - 1, inner - 1), inner * 0.22,
                                           outline=255, width=max(1, int(inner * 0.008)))
    edge = np.asarray(ring, dtype=np.float64) / 255 * (0.35 + 0.65 * lift)
    rgb = rgb * (1 - edge[:, :, None]) + np.array(ACCENT) * edge[:, :, None]
    out = np.zeros((M, M, 4))
    out[margin:M - margin, margin:M - margin, :3] = rgb
    out[margin:M - margin, margin:M - margin, 3] = shape
    return out


def letter(text, weight, scale):
    """A capital centred on the tile as a 0..1 mask."""
    f = font(int(M * scale), weight)
    box = f.getbbox(text)
    mask = Image.new("L", (M, M), 0)
    x = (M - (box[2] - box[0])) / 2 - box[0]
    y = (M - (box[3] - box[1])) / 2 - box[1]
    ImageDraw.Draw(mask).text((x, y), text, font=f, fill=255)
    return mask


def quill_tail():
    """The Q's tail: a quill whose nib leaves the ring at the lower right
    and whose plume lies in the ring's counter. Returns (vane, shaft)."""
    vane = Image.new("L", (M, M), 0)
    shaft = Image.new("L", (M, M), 0)
    dv, ds = ImageDraw.Draw(vane), ImageDraw.Draw(shaft)
    (x0, y0), (x1, y1) = (0.86 * M, 0.87 * M), (0.33 * M, 0.3 * M)  # nib, plume tip
    length = np.hypot(x1 - x0, y1 - y0)
    ux, uy = (x1 - x0) / length, (y1 - y0) / length
    nx, ny = -uy, ux
    start = 0.3  # bare quill from the nib to the vane
    left, right = [], []
    for i in range(121):
        t = start + (1 - start) * i / 120
        u = (t - start) / (1 - start)
        width = M * 0.1 * u ** 0.5 * (1 - u ** 4) ** 0.5
        cx, cy = x0 + ux * t * length, y0 + uy * t * length
        left.append((cx + nx * width, cy + ny * width))
        right.append((cx - nx * width * 0.62, cy - ny * width * 0.62))
    dv.polygon(left + right[::-1], fill=255)
    # A split in the vane, as feathers have.
    t = 0.66
    cx, cy = x0 + ux * t * length, y0 + uy * t * length
    dv.polygon([(cx + nx * M * 0.12 - ux * M * 0.05, cy + ny * M * 0.12 - uy * M * 0.05),
                (cx + nx * M * 0.02 + ux * M * 0.01, cy + ny * M * 0.02 + uy * M * 0.01),
                (cx + nx * M * 0.12 - ux * M * 0.02, cy + ny * M * 0.12 - uy * M * 0.02)], fill=0)
    # Shaft: a sharp nib widening to the vane, then thinning to the tip.
    side_a, side_b = [], []
    for i in range(201):
        t = i / 200
        w = M * 0.022 * min(1, (t / 0.1) ** 0.7) * (1 - 0.8 * t)
        cx, cy = x0 + ux * t * length, y0 + uy * t * length
        side_a.append((cx + nx * w, cy + ny * w))
        side_b.append((cx - nx * w, cy - ny * w))
    ds.polygon(side_a + side_b[::-1], fill=255)
    return vane, shaft


def over(rgb, alpha, col, a):
    out_a = a + alpha * (1 - a)
    safe = np.where(out_a > 0, out_a, 1)[:, :, None]
    rgb = (col * a[:, :, None] + rgb * (alpha * (1 - a))[:, :, None]) / safe
    return rgb, out_a


def arr(img):
    return np.asarray(img, dtype=np.float64) / 255


def master(small):
    """The icon at master scale: an O ring whose tail is a quill, making a Q.
    Small icons use a plain heavy Q, larger on the tile, without glow."""
    margin = int(M * (0.02 if small else 0.06))
    t = tile(margin)
    rgb, alpha = t[:, :, :3], t[:, :, 3]
    inside = alpha.copy()
    yy, xx = np.mgrid[0:M, 0:M] / M
    white_blue = np.zeros((M, M, 3))
    blue = np.zeros((M, M, 3))
    for c in range(3):
        white_blue[:, :, c] = np.interp(yy, [0.2, 0.55, 0.85],
                                        [255, (255 + ACCENT_BRIGHT[c]) / 2, ACCENT_BRIGHT[c]])
        blue[:, :, c] = np.interp(xx + yy, [0.6, 1.8], [ACCENT_BRIGHT[c], ACCENT_DEEP[c]])
    dark = np.array((3, 10, 22), dtype=np.float64)

    def rim(mask, r):
        return arr(mask.filter(ImageFilter.MaxFilter(int(M * r) | 1)))

    if small:
        q = letter("Q", 900, 0.9)
        rgb, alpha = over(rgb, alpha, dark, rim(q, 0.02) * 0.8 * inside)
        rgb, alpha = over(rgb, alpha, white_blue, arr(q))
    else:
        ring = letter("O", 800, 0.8)
        vane, shaft = quill_tail()
        feather = Image.fromarray(np.maximum(np.asarray(vane), np.asarray(shaft)))
        halo = arr(ring.filter(ImageFilter.GaussianBlur(M * 0.03)))
        rgb, alpha = over(rgb, alpha, np.array(ACCENT, dtype=np.float64), halo * 0.55 * inside)
        rgb, alpha = over(rgb, alpha, dark, rim(ring, 0.02) * 0.8 * inside)
        rgb, alpha = over(rgb, alpha, white_blue, arr(ring))
        # The quill lies over the ring, parted from it by a dark rim.
        rgb, alpha = over(rgb, alpha, dark, rim(feather, 0.022) * 0.9 * inside)
        rgb, alpha = over(rgb, alpha, blue, arr(vane) * inside)
        rgb, alpha = over(rgb, alpha, np.array((240, 248, 255), dtype=np.float64),
                          arr(shaft) * inside)
    img = np.dstack([np.clip(rgb, 0, 255), np.clip(alpha * 255, 0, 255)]).astype(np.uint8)
    return Image.fromarray(img, "RGBA")


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "icons")
    os.makedirs(out_dir, exist_ok=True)
    big, small = master(False), master(True)
    icons = {}
    for size in PNG_SIZES:
        src = small if size <= 32 else big
        icons[size] = src.resize((size, size), Image.LANCZOS)
        path = os.path.join(out_dir, "icon-%d.png" % size)
        icons[size].save(path, optimize=True)
        print(path, os.path.getsize(path))
    ico = os.path.join(out_dir, "quillmarsh.ico")
    icons[256].save(ico, format="ICO", sizes=[(s, s) for s in ICO_SIZES],
                    append_images=[icons[s] for s in ICO_SIZES if s != 256])
    print(ico, os.path.getsize(ico))


if __name__ == "__main__":
    main()
