#!/usr/bin/env python3
"""The window shell checked from inside a probe page, twice (local storage must
survive the restart), with the dialogs answered the way a player would.

usage: shell_probe.py PROBE_PROGRAM SOURCE_DIR"""
import json
import os
import shutil
import subprocess
import sys
import threading
import time

from xsession import Display, Timeout, home_env, temp_home, wait_for

PROBE_FILES = ["index.html", "probe.js", "probe.css", "dot.png"]


def page_dir(source, home):
    pages = os.path.join(home, "page")
    os.makedirs(pages)
    for name in PROBE_FILES:
        shutil.copy(os.path.join(source, "tests", "window", "probe", name), pages)
    shutil.copy(os.path.join(source, "ui", "fonts", "Montserrat-VariableFont_wght.ttf"),
                os.path.join(pages, "font.ttf"))
    return pages


def fake_browser(home):
    """An xdg-open that writes down what it was asked to open."""
    bin_dir = os.path.join(home, "bin")
    os.makedirs(bin_dir)
    opener = os.path.join(bin_dir, "xdg-open")
    with open(opener, "w") as f:
        f.write('#!/bin/sh\nprintf "%s\\n" "$*" >> "$QM_OPENED"\n')
    os.chmod(opener, 0o755)
    return bin_dir


def pixels(display, window, shot):
    """The (r, g, b) pixels of a window, row by row, from a screenshot."""
    display.screenshot(shot)
    x, y, w, h = display.geometry(window)
    raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=30).stdout
    return w, [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]


def check_question_look(display, dialog, home, errors):
    """A dark box whose left part holds the warning icon's orange."""
    width, rgb = pixels(display, dialog, os.path.join(home, "question.png"))
    if not rgb:
        errors.append("no picture of the question box")
        return
    mean = sum(sum(p) for p in rgb) / (3 * len(rgb))
    if mean > 100:
        errors.append(f"the question box is light (mean level {mean:.0f})")
    left = [p for i, p in enumerate(rgb) if i % width < 100]
    if not any(r > 180 and 60 < g < 200 and b < 100 for r, g, b in left):
        errors.append("the question box shows no warning icon")


def answer_dialogs(display, pid, home, errors):
    """The questions by their buttons' first letters: Oui, Yes (the labels
    the bridge puts in for a page that gave none), Nein, then Escape; Escape
    to the first folder picker, Return (take the folder it starts in) to the
    second. A label the box did not use leaves it open, and the wait fails."""
    try:
        for title, keys in (("^Quillmarsh$", "alt+o"), ("^Quillmarsh$", "alt+y"),
                            ("^Quillmarsh$", "alt+n"), ("^Quillmarsh$", "Escape"),
                            ("^Select Folder$", "Escape"), ("^Select Folder$", "Return")):
            dialog = wait_for(f"a dialog {title}", lambda: display.windows(title, pid), 30)[0]
            time.sleep(0.5)
            if keys == "alt+o":
                check_question_look(display, dialog, home, errors)
            display.key(dialog, keys)
            wait_for("the dialog to close", lambda: dialog not in display.windows(title, pid), 15)
        # Then a real click on the page's button that calls window.open.
        window = wait_for("the probe window", lambda: display.windows("^Shell Probe$", pid), 15)[0]
        time.sleep(1)
        x, y, w, _ = display.geometry(window)
        border = max(0, (w - 1180) // 2)
        display.click(x + border + 250, y + border + 200)
    except Exception as e:  # reported by the main thread
        errors.append(str(e))


def run_probe(display, program, pages, home, env):
    proc = subprocess.Popen([program, pages, os.path.join(home, "data", "probe")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    errors = []
    helper = threading.Thread(target=answer_dialogs, args=(display, proc.pid, home, errors),
                              daemon=True)
    helper.start()
    try:
        out, err = proc.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        raise Timeout(f"the probe did not finish: {errors} {err[-2000:]}")
    if proc.returncode != 0:
        raise AssertionError(f"probe ended with {proc.returncode}: {errors} {err[-2000:]}")
    lines = [l for l in out.splitlines() if l.startswith("{")]
    if not lines:
        raise AssertionError(f"no report: {out} {err[-2000:]}")
    report = json.loads(lines[-1])
    if errors:
        report["dialog_errors"] = errors
    return report


def main():
    program, source = sys.argv[1], sys.argv[2]
    home = temp_home()
    failures = []
    try:
        pages = page_dir(source, home)
        opened = os.path.join(home, "opened.txt")
        extra = {"PATH": fake_browser(home) + os.pathsep + os.environ.get("PATH", ""),
                 "QM_OPENED": opened}
        with Display() as display:
            env = home_env(display, home, extra)
            for run, stored in ((1, None), (2, "kept")):
                report = run_probe(display, program, pages, home, env)
                print(f"run {run}: {json.dumps(report)}")
                if "error" in report or report.get("dialog_errors"):
                    failures.append(f"run {run}: {report.get('error') or report['dialog_errors']}")
                for name, value in report.items():
                    if value is False:
                        failures.append(f"run {run}: {name}")
                if report.get("stored_before") != stored:
                    failures.append(f"run {run}: local storage held {report.get('stored_before')!r}")
        with open(opened) as f:
            # A window.open without a click may or may not pass the pop-up blocker.
            urls = sorted(u for u in f.read().split() if not u.endswith("/no-click"))
        # Each run asks once for each; never for the file: address.
        expected = sorted(2 * ["https://example.invalid/from-" + s
                               for s in ("link", "window-open", "location", "open-url")])
        if urls != expected:
            failures.append(f"the browser was asked to open {urls}, expected {expected}")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
