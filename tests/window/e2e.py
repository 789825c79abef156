#!/usr/bin/env python3
"""The real launcher played under Xvfb: the window itself (size, place, minimum
size, dragging, a second start), installing and playing the sample game,
pausing and resuming a large install, and maximising under a window manager.
Screenshots of each state go to --shots.

The download cap is chosen in the drawer as a player chooses it, and holds
the window's install to its rate.

usage: e2e.py --launcher PATH --publish PATH --sample-game PATH [--shots DIR]"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

from slow_server import SlowServer
from xsession import Display, Timeout, home_env, temp_home, wait_for

WIDTH, HEIGHT = 1180, 700
# Where the page puts things, in page pixels from the window's top left; a
# negative coordinate counts from the right or bottom edge, as the page anchors it.
TITLE_BAR_EMPTY = (480, 22)     # the bar between its name and its links
TITLE_NAME = (60, 22)           # span.titlebar__name
BTN_MIN = (-68, 22)             # button#win-min
BTN_CLOSE = (-22, 22)           # button#win-close
# The action card grows upwards with its texts: a height every layout's main button covers.
BTN_MAIN = (-296, -125)         # button#btn-main
BTN_MAIN_BOX = (-520, -150, 440, 40)
BTN_PAUSE = (-520, -125)        # button#btn-cancel, left of the main button while a sync runs
BTN_SETTINGS = (-131, 22)       # button#btn-settings
DRAWER_CLOSE = (-41, 39)        # button#drawer-close


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Launcher:
    """One running launcher and its window."""

    def __init__(self, display, program, env, shots):
        self.display = display
        self.shots = shots
        self.border = None
        self.log = open(os.path.join(shots, "launcher.log"), "a")
        # The launcher creates this file once its page is first on the screen.
        self.painted = os.path.join(env["HOME"], f"painted-{time.monotonic_ns()}")
        env = dict(env, QUILLMARSH_PAINTED_FILE=self.painted)
        self.proc = subprocess.Popen([program], env=env, stdout=self.log, stderr=self.log)
        self.window = wait_for("the launcher window",
                               lambda: display.windows("^Quillmarsh Launcher$", self.proc.pid), 60)[0]

    def frame(self):
        x, y, w, h = self.display.geometry(self.window)
        if (w, h) == self.display.size:
            return x, y, w, h, 0  # maximised: no resize edges
        if self.border is None:
            # Without a compositor the resize edges are a solid frame around the
            # page; measured on the window as it opens.
            self.border = max(0, (w - WIDTH) // 2)
        return x, y, w, h, self.border

    def at(self, point):
        x, y, w, h, border = self.frame()
        px = point[0] if point[0] >= 0 else w - 2 * border + point[0]
        py = point[1] if point[1] >= 0 else h - 2 * border + point[1]
        return x + border + px, y + border + py

    def drag(self, point, dx, dy):
        """Drags from a point of the window; answers its place before and after."""
        before = self.frame()[:2]
        start = self.at(point)
        self.display.drag(start, (start[0] + dx, start[1] + dy))
        time.sleep(0.5)
        return before, self.frame()[:2]

    def click(self, point):
        self.display.click(*self.at(point))

    def signature(self, shot):
        """A coarse grey thumbnail of the main button: changes with its text and icon."""
        x, y = self.at(BTN_MAIN_BOX[:2])
        out = subprocess.run(
            ["convert", str(shot), "-crop", f"{BTN_MAIN_BOX[2]}x{BTN_MAIN_BOX[3]}+{x}+{y}",
             "-resize", "44x5!", "-colorspace", "gray", "-depth", "8", "gray:-"],
            capture_output=True, timeout=30).stdout
        return list(out)

    def wait_settled(self, what, shots, name, unlike=None, timeout=60):
        """Waits until the main button looks the same twice in a row (and unlike
        the given look); keeps that screenshot as name."""
        path = os.path.join(shots, name)
        last = None

        def settled():
            nonlocal last
            self.display.screenshot(path)
            sig = self.signature(path)
            same = last is not None and distance(sig, last) < 2
            last = sig
            painted = max(sig, default=0) - min(sig, default=0) > 24
            return painted and same and (unlike is None or distance(sig, unlike) > 6) and sig

        return wait_for(what, settled, timeout, interval=0.6)

    def wait_painted(self, timeout=60):
        wait_for("the page's first paint", lambda: os.path.exists(self.painted), timeout)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"the launcher did not end within {timeout} s")

    def __enter__(self):
        return self

    def __exit__(self, kind, *exc):
        if kind is not None and self.proc.poll() is None:
            self.display.screenshot(os.path.join(self.shots, f"failed-{int(time.time())}.png"))
        self.stop()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def distance(a, b):
    if len(a) != len(b):
        return 255
    return sum(abs(x - y) for x, y in zip(a, b)) / max(1, len(a))


def publish(tools, root, folder, version):
    manifest = subprocess.run(
        [tools.publish, "build", "-r", root, folder, "-v", version, "--exe", "Quillmarsh"],
        capture_output=True, text=True, timeout=120, check=True).stdout.strip().splitlines()[-1]
    subprocess.run([tools.publish, "game", "-r", root, manifest], capture_output=True,
                   timeout=60, check=True)
    return manifest


def game_folder(tools, where, big_bytes=0):
    """The sample game as a publisher would lay it out."""
    os.makedirs(os.path.join(where, "Data"))
    shutil.copy(tools.sample_game, os.path.join(where, "Quillmarsh"))
    with open(os.path.join(where, "version.txt"), "w") as f:
        f.write("1.0.0\n")
    with open(os.path.join(where, "Data", "levels.txt"), "w") as f:
        f.write("".join(f"level {i}\n" for i in range(1000)))
    if big_bytes:
        with open(os.path.join(where, "Data", "big.pak"), "wb") as f:
            f.write(os.urandom(big_bytes))
    return where


def read_record(install_dir):
    try:
        with open(os.path.join(install_dir, ".quillmarsh", "state.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def check_installed(source, install_dir, version):
    """Every published file is in place with its content, and the record says so."""
    record_path = os.path.join(install_dir, ".quillmarsh", "state.json")
    expect(os.path.isfile(record_path), "no install record")
    with open(record_path) as f:
        record = json.load(f)
    expect(record.get("version") == version, f"record version {record.get('version')!r}")
    expect(record.get("exe") == "Quillmarsh", f"record exe {record.get('exe')!r}")
    listed = record.get("files", {})
    for root, _, files in os.walk(source):
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), source).replace(os.sep, "/")
            placed = os.path.join(install_dir, rel)
            expect(os.path.isfile(placed), f"{rel} not installed")
            expect(sha256(placed) == sha256(os.path.join(source, rel)), f"{rel} differs")
            expect(rel in listed and listed[rel]["h"] == sha256(placed), f"{rel} not in the record")
    expect(not os.path.exists(os.path.join(install_dir, ".quillmarsh", "tmp")),
           "staging folder left behind")


def window_checks(display, program, env, shots):
    """Size, place, minimum size, dragging, and a second independent window."""
    with Launcher(display, program, env, shots) as launcher:
        x, y, w, h, border = launcher.frame()
        expect((w - 2 * border, h - 2 * border) == (WIDTH, HEIGHT), f"page area {w}x{h}")
        sw, sh = display.size
        expect(abs(x - (sw - w) // 2) <= 1 and abs(y - (sh - h) // 2) <= 1, f"not centred: {x},{y}")
        launcher.wait_painted()
        launcher.wait_settled("the first screen", shots, "1-start.png")

        # Holding the minimum is the window manager's job (there is none here):
        # the window must ask it for 980 x 600 of page.
        hints = display.run("xprop", "-id", launcher.window, "WM_NORMAL_HINTS")
        minimum = f"minimum size: {980 + 2 * border} by {600 + 2 * border}"
        expect(minimum in hints, f"the window asks for no {minimum}: {hints}")

        # Its own icon, from inside the program: nothing is installed here.
        icon = display.run("xprop", "-id", launcher.window, "_NET_WM_ICON")
        expect("Icon (16 x 16)" in icon and "Icon (128 x 128)" in icon,
               f"the window has no icon of its own: {icon[:80]}")

        for grip in (TITLE_BAR_EMPTY, TITLE_NAME):
            before, after = launcher.drag(grip, 90, 60)
            expect(after[0] - before[0] >= 45 and after[1] - before[1] >= 30,
                   f"dragging at {grip} moved the window from {before} to {after}")
        before, after = launcher.drag(BTN_MIN, -90, 60)
        expect(after == before, "pressing a title-bar button moved the window")

        second = Launcher(display, program, env, shots)
        try:
            expect(second.proc.pid != launcher.proc.pid and launcher.proc.poll() is None,
                   "a second start did not open its own window")
            second.wait_settled("the second window's screen", shots, "2-second-window.png")
            second.click(BTN_CLOSE)
            expect(second.wait_exit(30) == 0, "the second launcher did not end with 0")
        finally:
            second.stop()
        expect(launcher.proc.poll() is None, "closing the second window ended the first")
        launcher.click(BTN_CLOSE)
        expect(launcher.wait_exit(30) == 0, "closing the window did not end the launcher with 0")


def first_screen(launcher, server, shots, name):
    """A fresh machine's screen once the channel is in: Install; its look."""
    wait_for("the channel to be fetched", lambda: server.seen("/channels/"), 30)
    return launcher.wait_settled("Install", shots, name)


def install_and_play(display, tools, home, shots):
    source = game_folder(tools, os.path.join(home, "build"))
    root = os.path.join(home, "server")
    publish(tools, root, source, "1.0.0")
    install_dir = os.path.join(home, "data", "Quillmarsh")
    # The program alone in a folder of its own: the page comes from inside it,
    # and a launcher set aside by an earlier self-update is deleted at start.
    program = os.path.join(home, "bin", "quillmarsh-launcher")
    os.makedirs(os.path.dirname(program))
    shutil.copy(tools.launcher, program)
    with open(program + ".old", "w") as f:
        f.write("the launcher an update replaced")
    with SlowServer(root, 200 * 1024 * 1024) as server:
        env = home_env(display, home, {"QUILLMARSH_UPDATE_URL": server.url})
        window_checks(display, program, env, shots)
        expect(not os.path.exists(program + ".old"), "the set-aside launcher is still there")
        with Launcher(display, program, env, shots) as launcher:
            install_look = first_screen(launcher, server, shots, "3-install.png")
            launcher.click(BTN_MAIN)
            wait_for("the install record", lambda: (read_record(install_dir) or {}).get("version"), 120)
            launcher.wait_settled("Play", shots, "4-play.png", unlike=install_look)
            check_installed(source, install_dir, "1.0.0")

            launcher.click(BTN_MAIN)
            log = os.path.join(install_dir, "Saves", "sample_game.log")
            wait_for("the game to run", lambda: os.path.isfile(log), 60)
            with open(log) as f:
                expect("started version 1.0.0" in f.read(), "the game did not see its version")
            # close_on_launch is on by default: the launcher closes itself.
            expect(launcher.wait_exit(30) == 0, "the launcher did not close with 0 after Play")


def pause_and_resume(display, tools, home, shots):
    big = 48 * 1024 * 1024
    source = game_folder(tools, os.path.join(home, "build"), big)
    root = os.path.join(home, "server")
    publish(tools, root, source, "1.0.0")
    install_dir = os.path.join(home, "data", "Quillmarsh")
    staging = os.path.join(install_dir, ".quillmarsh", "tmp")
    big_digest = sha256(os.path.join(source, "Data", "big.pak"))

    def part_size():
        part = os.path.join(staging, big_digest + ".part")
        return os.path.getsize(part) if os.path.isfile(part) else 0

    with SlowServer(root, 6 * 1024 * 1024) as server:
        env = home_env(display, home, {"QUILLMARSH_UPDATE_URL": server.url})
        with Launcher(display, tools.launcher, env, shots) as launcher:
            install_look = first_screen(launcher, server, shots, "5-install-large.png")
            launcher.click(BTN_MAIN)
            wait_for("a quarter of the large download", lambda: part_size() > big // 4, 60)
            display.screenshot(os.path.join(shots, "6-downloading.png"))
            launcher.click(BTN_PAUSE)
            launcher.wait_settled("Resume", shots, "7-paused.png", unlike=install_look)
            stopped_at = part_size()
            time.sleep(1.5)
            expect(part_size() == stopped_at, "the download went on after Pause")
            expect(stopped_at < big, "the download had finished before Pause")
            # At most a partial record: it claims no version and not the unfinished file.
            partial = read_record(install_dir) or {}
            expect(partial.get("version", "") == "" and "Data/big.pak" not in partial.get("files", {}),
                   f"a paused install claimed more than it had: {partial}")

            # Resume, then close the window in the middle of the download.
            launcher.click(BTN_MAIN)
            wait_for("more of the large download", lambda: part_size() > stopped_at + big // 8, 60)
            launcher.click(BTN_CLOSE)
            # The page asks first; its Close button has the mnemonic C.
            question = wait_for("the close question", lambda: display.windows("^Quillmarsh$", launcher.proc.pid), 30)[0]
            time.sleep(0.5)
            display.key(question, "alt+c")
            expect(launcher.wait_exit(30) == 0, "closing mid-download did not end the launcher with 0")
        closed_at = part_size()
        expect(stopped_at < closed_at < big, f"the download stood at {closed_at} after closing")

        # The next start picks the download up where it stopped.
        with Launcher(display, tools.launcher, env, shots) as launcher:
            wait_for("the channel to be fetched again", lambda: len(server.seen("/channels/")) > 1, 30)
            launcher.wait_settled("Resume after a restart", shots, "8-restarted.png")
            launcher.click(BTN_MAIN)
            wait_for("the install record", lambda: (read_record(install_dir) or {}).get("version"), 120)
            launcher.wait_settled("Play", shots, "9-play-after-resume.png", unlike=install_look)
            check_installed(source, install_dir, "1.0.0")
            ranges = [int(r[1][6:].split("-")[0]) for r in server.seen("/blobs/")
                      if big_digest in r[0] and r[1]]
            expect(len(ranges) >= 2 and ranges[-1] >= closed_at // 2,
                   f"the large download did not resume where it stopped: ranges from {ranges}")
            launcher.click(BTN_CLOSE)
            expect(launcher.wait_exit(30) == 0, "closing the window did not end the launcher with 0")


def download_limit(display, tools, home, shots):
    """The cap picked in the drawer is saved and holds the install to its rate."""
    kib = 1024  # the drawer's second choice after "No limit"
    source = game_folder(tools, os.path.join(home, "build"), 4 * 1024 * 1024)
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(source) for f in files)
    root = os.path.join(home, "server")
    publish(tools, root, source, "1.0.0")
    install_dir = os.path.join(home, "data", "Quillmarsh")
    settings = os.path.join(home, "config", "QuillmarshLauncher", "settings.json")

    def saved_limit():
        try:
            with open(settings) as f:
                return json.load(f).get("download_limit", 0)
        except (OSError, ValueError):
            return None

    with SlowServer(root, 200 * 1024 * 1024) as server:
        env = home_env(display, home, {"QUILLMARSH_UPDATE_URL": server.url})
        with Launcher(display, tools.launcher, env, shots) as launcher:
            install_look = first_screen(launcher, server, shots, "12-install-capped.png")
            launcher.click(BTN_SETTINGS)
            time.sleep(1)  # the drawer slides in
            # The drawer opens on its close button; Change, Open and the
            # toggle come before the select, whose Down picks the next choice.
            display.key(launcher.window, "Tab", "Tab", "Tab", "Tab", "Down", "Down")
            wait_for("the cap to be saved", lambda: saved_limit() == kib, 30)
            display.screenshot(os.path.join(shots, "13-drawer-capped.png"))
            launcher.click(DRAWER_CLOSE)
            time.sleep(1)
            launcher.click(BTN_MAIN)
            wait_for("the install record", lambda: (read_record(install_dir) or {}).get("version"), 120)
            done = time.monotonic()
            launcher.wait_settled("Play", shots, "14-play-capped.png", unlike=install_look)
            check_installed(source, install_dir, "1.0.0")
            blobs = [a for a in server.answers if a.path.startswith("/blobs/")]
            expect(blobs, "no content was downloaded")
            # A slow machine only takes longer: the bound is from below. The cap
            # lends a twentieth of a second of its rate, and a network piece.
            rate = kib * 1024
            took = done - min(a.when for a in blobs)
            least = (total - rate / 20 - 64 * 1024) / (1.05 * rate)
            expect(took >= least, f"{total} bytes came in {took:.2f} s, faster than {kib} KiB/s allows")
            launcher.click(BTN_CLOSE)
            expect(launcher.wait_exit(30) == 0, "closing the window did not end the launcher with 0")


def with_window_manager(display, tools, home, shots):
    """Under a window manager: a double click on the title bar maximises and a
    second one restores; the window is held at its minimum; dragging moves it."""
    if not shutil.which("openbox"):
        raise Failure("openbox is not installed")
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=display.env(),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        env = home_env(display, home, {"QUILLMARSH_UPDATE_URL": "http://127.0.0.1:9"})
        with Launcher(display, tools.launcher, env, shots) as launcher:
            launcher.wait_settled("the offline screen", shots, "10-window-manager.png")
            normal = launcher.frame()[:4]
            display.double_click(*launcher.at(TITLE_BAR_EMPTY))
            wait_for("the window to maximise",
                     lambda: launcher.frame()[2:4] == display.size, 15)
            display.screenshot(os.path.join(shots, "11-maximised.png"))
            display.double_click(*launcher.at(TITLE_NAME))
            wait_for("the window to come back to its size",
                     lambda: launcher.frame()[:4] == normal, 15)

            display.run("xdotool", "windowsize", launcher.window, "600", "400")
            time.sleep(1)
            _, _, w, h, border = launcher.frame()
            expect((w - 2 * border, h - 2 * border) == (980, 600), f"shrunk to {w}x{h}")

            before, after = launcher.drag(TITLE_BAR_EMPTY, 100, 80)
            expect(after[0] - before[0] >= 50 and after[1] - before[1] >= 40,
                   f"dragging moved the window from {before} to {after}")
            launcher.click(BTN_CLOSE)
            expect(launcher.wait_exit(30) == 0, "closing the window did not end the launcher with 0")
    finally:
        wm.terminate()
        wm.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--sample-game", required=True)
    parser.add_argument("--shots", default=None)
    parser.add_argument("--only", choices=["install_and_play", "pause_and_resume", "download_limit",
                                           "with_window_manager"])
    tools = parser.parse_args()
    shots = tools.shots or os.path.join(os.getcwd(), "e2e-shots")
    os.makedirs(shots, exist_ok=True)
    failures = []
    with Display() as display:
        for scenario in (install_and_play, pause_and_resume, download_limit, with_window_manager):
            if tools.only and scenario.__name__ != tools.only:
                continue
            home = temp_home()
            try:
                scenario(display, tools, home, shots)
                print(f"ok {scenario.__name__}")
            except (Failure, Timeout, subprocess.CalledProcessError) as e:
                failures.append(f"{scenario.__name__}: {e}")
            finally:
                shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print(f"screenshots in {shots}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
