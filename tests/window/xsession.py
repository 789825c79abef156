"""A private X display and the player's hands on it (xdotool, import), with
every wait bounded so that a failure ends the test instead of hanging it."""
import os
import select
import shutil
import subprocess
import tempfile
import time


class Timeout(Exception):
    pass


def wait_for(what, predicate, timeout, interval=0.2):
    """Polls predicate until it answers something true; raises Timeout naming what."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Timeout(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


class Display:
    """Xvfb on a free display number, ended on exit."""

    def __init__(self, width=1920, height=1080):
        self.size = (width, height)
        self.proc = None
        self.display = None

    def __enter__(self):
        for tool in ("Xvfb", "xdotool", "import", "xdpyinfo"):
            if not shutil.which(tool):
                raise RuntimeError(f"{tool} is not installed")
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            # A free display number, told once the server listens; no reset
            # when the last client leaves, which would race the next one.
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0",
             f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        try:
            self.display = ":" + self._told_number(read_fd)
            # Up means a client gets in, not only that a number was told.
            wait_for(f"Xvfb on {self.display} to take a client",
                     lambda: self.proc.poll() is None and subprocess.run(
                         ["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, timeout=30).returncode == 0, 60)
        except BaseException:
            self.__exit__()
            raise
        finally:
            os.close(read_fd)
        return self

    def _told_number(self, read_fd):
        number = b""
        end = time.monotonic() + 60
        while not number.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                raise Timeout("Xvfb told no display number within 60 s")
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise RuntimeError("Xvfb ended at start")
            number += chunk
        return number.decode().strip()

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def run(self, *args, check=True):
        out = subprocess.run(list(args), env=self.env(), capture_output=True, text=True, timeout=30)
        if check and out.returncode != 0:
            raise RuntimeError(f"{args[0]} failed: {out.stderr.strip()}")
        return out.stdout

    def windows(self, name, pid=None):
        """Visible windows whose title matches the regular expression name."""
        args = ["xdotool", "search", "--all", "--onlyvisible"]
        if pid is not None:
            args += ["--pid", str(pid)]
        args += ["--name", name]
        out = self.run(*args, check=False)
        return [w for w in out.split() if w]

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        values = {}
        for line in self.run("xdotool", "getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def click(self, x, y):
        self.run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.15)
        self.run("xdotool", "click", "1")

    def drag(self, start, end, steps=10):
        self.run("xdotool", "mousemove", str(start[0]), str(start[1]))
        time.sleep(0.15)
        self.run("xdotool", "mousedown", "1")
        for i in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * i // steps
            y = start[1] + (end[1] - start[1]) * i // steps
            self.run("xdotool", "mousemove", str(x), str(y))
            time.sleep(0.03)
        time.sleep(0.2)
        self.run("xdotool", "mouseup", "1")

    def double_click(self, x, y):
        self.run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.15)
        self.run("xdotool", "click", "--repeat", "2", "--delay", "80", "1")

    def key(self, window, *keys):
        """Focuses the window, then types as a keyboard would."""
        self.run("xdotool", "windowfocus", "--sync", window, check=False)
        time.sleep(0.2)
        self.run("xdotool", "key", *keys)

    def screenshot(self, path):
        self.run("import", "-window", "root", str(path))

    def pixel(self, path, x, y):
        """The (r, g, b) of one pixel of a screenshot."""
        out = subprocess.run(["convert", str(path), "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                             capture_output=True, text=True, timeout=30).stdout
        # "0,0: (r,g,b)  #RRGGBB  srgb(...)"
        rgb = out.splitlines()[-1].split("(")[1].split(")")[0].split(",")
        return tuple(int(float(v)) for v in rgb[:3])


def temp_home():
    """A fresh folder standing in for the player's home."""
    return tempfile.mkdtemp(prefix="qm-window-")


def home_env(display, home, extra=None):
    env = display.env()
    env["HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    # XDG_CACHE_HOME stays: a warm shader cache spares each start seconds of compiling.
    env["XDG_RUNTIME_DIR"] = os.path.join(home, "run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    # No session bus here: keep GTK's own settings in memory.
    env["GSETTINGS_BACKEND"] = "memory"
    for var in ("QUILLMARSH_UPDATE_URL", "TIDEWELL_UPDATE_URL", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(var, None)
    env.update(extra or {})
    return env
