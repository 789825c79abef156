#!/usr/bin/env python3
"""Start-up of the launcher window to a painted screen, under Xvfb.

Times from starting the program to the moment the window shows (its plain
background colour) and to the first moment the page's own pixels show in the
middle of the window, for one cold start (fresh home and shader cache) and then
RUNS warm starts.

usage: startup.py LAUNCHER [RUNS]"""
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
from xsession import Display, home_env  # noqa: E402

BACKGROUND = {(5, 7, 12), (0, 0, 0)}


class Pixels:
    """Reads single pixels of the root window straight from the X server."""

    def __init__(self, display_name):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.dpy = self.x.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display_name)
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def at(self, px, py):
        image = self.x.XGetImage(self.dpy, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        value = self.x.XGetPixel(image, 0, 0)
        # Each 1x1 image is left to the end of this short-lived process.
        return (value >> 16) & 255, (value >> 8) & 255, value & 255


def one_start(display, pixels, launcher, env, timeout=120):
    """Seconds until the window shows (its own background colour) and until the page paints."""
    # The middle of the centred window: the backdrop picture once the page paints.
    probe = (display.size[0] // 2 + 200, display.size[1] // 2 - 150)
    start = time.monotonic()
    shown = None
    proc = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - start < timeout:
            colour = pixels.at(*probe)
            if shown is None and colour != (0, 0, 0):
                shown = time.monotonic() - start
            if colour not in BACKGROUND:
                return shown, time.monotonic() - start
            time.sleep(0.005)
        raise RuntimeError("the page never painted")
    finally:
        proc.terminate()
        proc.wait(30)


def main():
    launcher = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    home = tempfile.mkdtemp(prefix="qm-bench-startup-")
    try:
        with Display() as display:
            pixels = Pixels(display.display)
            # Offline: no server answers, which is also what a first start sees quickest.
            env = home_env(display, home, {"QUILLMARSH_UPDATE_URL": "http://127.0.0.1:9",
                                           "XDG_CACHE_HOME": os.path.join(home, "cache")})
            cold = one_start(display, pixels, launcher, env)
            warm = [one_start(display, pixels, launcher, env) for _ in range(runs)]
    finally:
        shutil.rmtree(home, ignore_errors=True)
    ms = lambda seconds: f"{seconds * 1000:.0f} ms"  # noqa: E731
    print(f"cold start: window shown {ms(cold[0])}, page painted {ms(cold[1])}")
    for i, what in ((0, "window shown"), (1, "page painted")):
        times = [w[i] for w in warm]
        print(f"warm starts ({runs}), {what}: median {ms(statistics.median(times))}, "
              f"min {ms(min(times))}, max {ms(max(times))}")

if __name__ == "__main__":
    main()
