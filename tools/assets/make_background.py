#!/usr/bin/python3
"""Paints ui/assets/background.jpg: a 1920 x 1080 night skyline with lit
windows under a glowing blue sky. A fixed seed keeps it the same on every
run. Needs Debian's python3-pil and python3-numpy.

Usage: make_background.py [OUT.jpg]
"""

import os
import sys

import numpy as np
from PIL import Image, ImageFilter

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
W, H = 1920, 1080
SEED = 7031

# The page darkens the left side and the bottom, so the city's heart and the
# glow sit right of centre, between a third and three quarters of the height.
GLOW_X, GLOW_Y = 0.64 * W, 0.72 * H


def smooth_noise(rng, w, h, cells_x, cells_y):
    """Soft noise in 0..1: a small random grid scaled up smoothly."""
    small = Image.fromarray((rng.random((cells_y, cells_x)) * 255).astype(np.uint8), "L")
    big = small.resize((w, h), Image.BICUBIC).filter(ImageFilter.GaussianBlur(w / cells_x / 3))
    return np.asarray(big, dtype=np.float64) / 255


def sky(rng):
    ys = np.linspace(0, 1, H)[:, None]
    stops = [0.0, 0.35, 0.6, 0.74, 1.0]
    cols = [(2, 4, 10), (5, 13, 30), (12, 38, 78), (34, 96, 170), (20, 60, 115)]
    img = np.zeros((H, W, 3))
    for c in range(3):
        img[:, :, c] = np.interp(ys, stops, [col[c] for col in cols])
    yy, xx = np.mgrid[0:H, 0:W]
    # City glow: wide and soft, brightest just above the roofs.
    d = np.sqrt(((xx - GLOW_X) / (0.55 * W)) ** 2 + ((yy - GLOW_Y) / (0.32 * H)) ** 2)
    glow = np.exp(-d ** 2 * 1.6)
    img += glow[:, :, None] * np.array([40, 110, 190]) * 0.75
    # Thin clouds, lit from below near the horizon.
    clouds = smooth_noise(rng, W, H, 14, 9) * 0.6 + smooth_noise(rng, W, H, 40, 22) * 0.4
    band = np.clip((clouds - 0.45) * 2.4, 0, 1) * np.clip((ys - 0.15) * 2.2, 0, 1)
    img += band[:, :, None] * (np.array([18, 42, 80]) + glow[:, :, None] * np.array([30, 70, 120]))
    # Stars, fading out into the glow.
    n = 420
    sx, sy = rng.integers(0, W, n), (rng.random(n) ** 1.6 * 0.55 * H).astype(int)
    bright = rng.random(n) ** 3 * 160 + 30
    fade = np.clip(1 - glow[sy, sx] * 2.5, 0, 1) * np.clip(1.2 - sy / (0.5 * H), 0, 1)
    for x, y, b in zip(sx, sy, bright * fade):
        img[y, x] += (b * 0.85, b * 0.92, b)
    return img, glow


def moon(img):
    cx, cy, r = 0.79 * W, 0.2 * H, 34
    yy, xx = np.mgrid[0:H, 0:W]
    d = np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2)
    halo = np.exp(-((d / (r * 5)) ** 2)) * 0.35 + np.exp(-((d / (r * 1.8)) ** 2)) * 0.4
    img += halo[:, :, None] * np.array([90, 150, 230])
    disc = np.clip(r + 0.5 - d, 0, 1)
    # Faint maria so it reads as a moon, not a lamp.
    shade = 1 - 0.12 * np.exp(-(((xx - cx + 10) ** 2 + (yy - cy - 6) ** 2) / 180.0)) \
              - 0.08 * np.exp(-(((xx - cx - 9) ** 2 + (yy - cy + 9) ** 2) / 90.0))
    moon_col = np.array([225, 236, 255]) * shade[:, :, None]
    img[:] = img * (1 - disc[:, :, None]) + moon_col * disc[:, :, None]


def layer_heights(rng, x, base, low, high, peak_x, peak_w):
    """Building height: higher toward the downtown peak, with some scatter."""
    downtown = np.exp(-(((x - peak_x) / peak_w) ** 2))
    return base - (low + (high - low) * (0.35 * rng.random() + 0.65 * downtown * rng.random() ** 0.5))


def buildings(rng, base, low, high, wmin, wmax, peak_x, peak_w):
    """A row of buildings: (x0, x1, top, roof kind)."""
    out, x = [], -rng.integers(0, wmax)
    while x < W:
        w = int(rng.integers(wmin, wmax))
        top = int(layer_heights(rng, x + w / 2, base, low, high, peak_x, peak_w))
        kind = rng.choice(["flat", "flat", "flat", "step", "step", "spire", "slant", "antenna"])
        out.append((int(x), int(x + w), top, kind))
        # Neighbours touch or overlap: a one-pixel gap reads as a seam.
        x += w - int(rng.integers(0, wmin // 3 + 1))
    return out


def draw_layer(rng, img, glow, rows, base, colour, win_scale, win_chance, win_bright, haze):
    """Silhouettes, their lit windows, and a haze rising from the base."""
    mask = np.zeros((H, W))
    tint = np.ones((H, W))  # each building a shade of its own, so they part
    windows = np.zeros((H, W, 3))
    for x0, x1, top, kind in rows:
        xa, xb = max(x0, 0), min(x1, W)
        if xb <= xa:
            continue
        mask[top:, xa:xb] = 1  # down to the frame: no sky shows under a layer
        shade = 0.78 + 0.4 * rng.random()
        width = x1 - x0
        if kind == "step" and width > 30:
            inset = width // 4
            mask[top - int(width * 0.45):top, max(x0 + inset, 0):min(x1 - inset, W)] = 1
        elif kind == "spire" and width > 24:
            # A setback crown, then a slim needle.
            mid = (x0 + x1) // 2
            crown = width // 3
            mask[top - crown // 2:top, max(mid - crown, 0):min(mid + crown, W)] = 1
            top -= crown // 2
            tall = int(width * 1.3)
            for i in range(tall):
                half = int(max(1, width // 9) * (1 - i / tall))
                y = top - i
                if y >= 0:
                    mask[y, max(mid - half, 0):min(mid + half + 1, W)] = 1
        elif kind == "slant":
            for i in range(width):
                y = top - int(i * 0.35)
                if 0 <= x0 + i < W and y >= 0:
                    mask[y:top, x0 + i] = 1
        elif kind == "antenna":
            mid = (x0 + x1) // 2
            tall = int(rng.integers(20, 60))
            if 0 <= mid < W:
                mask[max(top - tall, 0):top, mid:mid + 2] = 1
                if rng.random() < 0.6:  # aircraft warning light
                    y = max(top - tall, 1)
                    windows[y - 1:y + 2, mid - 1:mid + 3] = (255, 70, 60)
        roof = max(top - int(1.5 * (x1 - x0)) - 60, 0)
        tint[roof:, xa:xb] = np.where(mask[roof:, xa:xb] > 0, shade, tint[roof:, xa:xb])
        # Windows on a grid, some floors darker than others.
        ww, wh = max(1, int(3 * win_scale)), max(1, int(4 * win_scale))
        gx, gy = ww + max(1, int(3 * win_scale)), wh + max(2, int(4 * win_scale))
        floor_mood = rng.random()
        for y in range(top + gy, base - gy, gy):
            floor_on = win_chance * (0.4 + 1.2 * rng.random() * floor_mood)
            for x in range(x0 + gx // 2 + 2, x1 - gx, gx):
                if not (0 <= x < W - ww) or rng.random() > floor_on:
                    continue
                b = win_bright * (0.45 + 0.55 * rng.random())
                warm = rng.random() < 0.62
                col = np.array([255, 205, 130]) if warm else np.array([175, 215, 255])
                windows[y:y + wh, x:x + ww] = col * b
    # Silhouette colour picks up a little of the glow behind it.
    body = (np.array(colour) + glow[:, :, None] * np.array(colour) * 0.8) * tint[:, :, None]
    ys = np.arange(H)[:, None]
    fog = np.clip((ys - (base - haze)) / haze, 0, 1)[:, :, None] * 0.55
    body = body * (1 - fog) + (np.array([22, 62, 118]) * 0.8) * fog
    m = mask[:, :, None]
    img[:] = img * (1 - m) + body * m
    lit = windows * m
    img += lit + np.asarray(Image.fromarray(np.clip(lit, 0, 255).astype(np.uint8))
                            .filter(ImageFilter.GaussianBlur(3)), dtype=np.float64) * 0.9


def paint():
    rng = np.random.default_rng(SEED)
    img, glow = sky(rng)
    moon(img)
    far_base, mid_base, near_base = int(0.78 * H), int(0.86 * H), H + 20
    draw_layer(rng, img, glow, buildings(rng, far_base, 40, 240, 26, 70, 0.62 * W, 0.22 * W),
               far_base, (16, 38, 72), 1.0, 0.10, 0.45, 90)
    draw_layer(rng, img, glow, buildings(rng, mid_base, 70, 360, 40, 110, 0.68 * W, 0.2 * W),
               mid_base, (8, 20, 42), 1.4, 0.16, 0.75, 110)
    draw_layer(rng, img, glow, buildings(rng, near_base, 110, 300, 60, 150, 0.9 * W, 0.2 * W),
               near_base, (3, 8, 18), 1.8, 0.18, 1.0, 140)
    return Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "ui", "assets", "background.jpg")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    paint().save(out, quality=68, optimize=True, progressive=True, subsampling=2)
    print(out, os.path.getsize(out))


if __name__ == "__main__":
    main()
