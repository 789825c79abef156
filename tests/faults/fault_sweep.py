#!/usr/bin/env python3
"""Fault sweep: the player's commands run with one file system call failed.

A small game (v1, v2 and a pack) is published with the real publishing tool
and served on 127.0.0.1. Each scenario starts from a saved state of a
player's folders (settings, install folder with the player's own save file,
a neighbouring folder): a fresh install, an update from v1 to v2, a repair of
a damaged file, and two settings changes (set-dir, pack add). Each is run
once with the calls counted (tests/support/fault_inject.c), then once for
each kind of call and each N up to that count (evenly sampled past a cap),
with the Nth call of that kind failing (at most --max-faulty runs in all).
After each faulty run:

  a. a command that succeeded left what it claims: every file of the
     manifests it installs, with its digest; the settings hold the change;
  b. nothing outside the install folder and the settings folder changed, the
     player's save file is as it was, and the settings keep all the command
     does not change (the install folder above all);
  c. a clean run afterwards (install, or repair for the repair) succeeds,
     every file verifies and none the update dropped is left.

Violations print as a table. Those listed in EXPECTED (known faults of the
launcher, each with its reason) do not fail the test; any other does.

    fault_sweep.py --cli B/quillmarsh-cli --publish B/tools/quillmarsh-publish \
                   --preload B/tests/qm_fault_inject.so [--max-faulty 400] [--only update]
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

KINDS = ["open", "read", "write", "rename", "fsync", "unlink", "mkdir", "truncate", "stat",
         "opendir", "readdir"]
SETTINGS = os.path.join("home", "config", "QuillmarshLauncher")
INSTALL = os.path.join("games", "Quillmarsh")
SAVE = os.path.join("saves", "slot1.sav")
RUN_LIMIT = 60

# Known faults of the launcher: (scenario, call, rule, the failed call's path
# ends..., reason). A fix removes its lines; "*" matches any scenario or call.
EXPECTED = [
]


def say(line=""):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def content(tag, size):
    seed = hashlib.sha256(tag.encode()).digest()
    return (seed * (size // len(seed) + 1))[:size]


# --- The server -------------------------------------------------------------------

def builds():
    v1 = {
        "Game.exe": content("exe1", 40_000),
        "readme.txt": b"Quillmarsh, the first build.\n",
        "Data/world.pak": content("world", 1_300_000),  # large enough to be published as chunks
        "Data/level1.pak": content("level1-v1", 9_000),
        "Data/Sub/old.dat": content("old", 3_000),
        "Data/copy.pak": content("level1-v1", 9_000),  # the same content at two paths
    }
    v2 = dict(v1)
    del v2["Data/Sub/old.dat"]
    v2["Game.exe"] = content("exe2", 40_000)
    v2["readme.txt"] = b"Quillmarsh, the second one.\n"  # the same size
    v2["Data/level1.pak"] = content("level1-v2", 11_000)
    v2["Extra/new/area.dat"] = content("area", 7_000)
    pack = {"Packs/harbor/harbor.pak": content("harbor", 20_000)}
    return v1, v2, pack


def write_tree(folder, files):
    for path, data in files.items():
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)


def publish(tool, *args):
    out = subprocess.run([tool, *args], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"quillmarsh-publish {' '.join(args)}: {out.stdout}{out.stderr}")
    return out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""


class Server:
    """quillmarsh-publish serve on a port of its choosing; its log is drained."""

    def __init__(self, tool, root):
        self.proc = subprocess.Popen([tool, "serve", "-r", root, "--port", "0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if " at http" not in line:
            self.proc.kill()
            raise SystemExit(f"the server did not start: {line}")
        self.url = line.strip().rsplit(" at ", 1)[1]
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def manifest_files(root, path):
    with open(os.path.join(root, path)) as f:
        return {e["p"]: e["h"] for e in json.load(f)["files"]}


# --- The player's folders -----------------------------------------------------------

def snapshot(root, skip):
    """Every file and folder below root but those below skip: path -> digest or "dir"."""
    out = {}
    for here, dirs, files in os.walk(root):
        rel = os.path.relpath(here, root)
        if any(rel == s or rel.startswith(s + os.sep) for s in skip):
            dirs[:] = []
            continue
        for d in dirs:
            out[os.path.normpath(os.path.join(rel, d))] = "dir"
        for name in files:
            path = os.path.join(here, name)
            out[os.path.normpath(os.path.join(rel, name))] = sha256(path) if os.path.isfile(path) else "other"
    return out


def read_settings(run):
    try:
        with open(os.path.join(run, SETTINGS, "settings.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def wrong_files(folder, want, gone=()):
    """The manifest's files missing or wrong in folder, and those that should
    be gone but are there, as text ("" when all is right)."""
    bad = []
    for path, digest in sorted(want.items()):
        full = os.path.join(folder, path)
        if not os.path.isfile(full):
            bad.append(f"{path} missing")
        elif sha256(full) != digest:
            bad.append(f"{path} wrong")
    bad += [f"{p} left behind" for p in sorted(gone) if os.path.lexists(os.path.join(folder, p))]
    return ", ".join(bad[:3]) + (f" (+{len(bad) - 3})" if len(bad) > 3 else "")


class Scenario:
    def __init__(self, name, server, argv, base, check, clean="install", changes=(), also=None):
        self.name, self.server, self.argv, self.base = name, server, argv, base
        self.check = check      # output -> what is wrong when the command said it succeeded
        self.clean = clean
        self.changes = changes  # the settings it may change
        self.also = also        # one more folder it may make


class Sweep:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.run = os.path.join(work, "run")  # every command runs on the same paths
        self.count_file = os.path.join(work, "counts.txt")
        self.runs = 0
        self.violations = []  # (scenario, call, n, rule, text)
        self.missed = 0       # faulty runs in which the Nth call never came

    # One command, with or without a fault.
    def env(self, url, fault=None, count=False):
        home = os.path.join(self.run, "home")
        env = {k: v for k, v in os.environ.items()
               if "proxy" not in k.lower() and not k.startswith("QM_FAULT_")}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), TMPDIR=os.path.join(home, "tmp"),
                   QUILLMARSH_UPDATE_URL=url)
        if fault or count:
            env.update(LD_PRELOAD=self.args.preload, QM_FAULT_UNDER=self.run,
                       QM_FAULT_COUNT=self.count_file, QM_FAULT_ERRNO=self.args.errno)
        if fault:
            env.update(QM_FAULT_CALL=fault[0], QM_FAULT_NTH=str(fault[1]))
        return env

    def cli(self, url, argv, fault=None, count=False):
        self.runs += 1
        if os.path.exists(self.count_file):
            os.unlink(self.count_file)
        try:
            r = subprocess.run([self.args.cli, *argv], env=self.env(url, fault, count),
                               cwd=os.path.join(self.run, "home", "cwd"), capture_output=True,
                               text=True, timeout=RUN_LIMIT, stdin=subprocess.DEVNULL)
            code, out = r.returncode, (r.stdout + r.stderr).strip()
        except subprocess.TimeoutExpired:
            code, out = "hung", ""
        counts, fired = {}, None
        if os.path.exists(self.count_file):
            with open(self.count_file) as f:
                for line in f:
                    words = line.split(maxsplit=3)
                    if words[0] == "fired":
                        fired = words[3].strip() if len(words) > 3 else ""
                    elif len(words) == 2:
                        counts[words[0]] = counts.get(words[0], 0) + int(words[1])
        return code, out, counts, fired

    def restore(self, state):
        shutil.rmtree(self.run, ignore_errors=True)
        shutil.copytree(state, self.run, symlinks=True)

    def save_state(self, name):
        state = os.path.join(self.work, "states", name)
        shutil.copytree(self.run, state, symlinks=True)
        return state

    # The states the scenarios start from.
    def prepare(self):
        a = self.args
        v1, v2, pack = builds()
        src = os.path.join(self.work, "src")
        for name, files in (("v1", v1), ("v2", v2), ("harbor", pack)):
            write_tree(os.path.join(src, name), files)
        r1, r2 = os.path.join(self.work, "server-1"), os.path.join(self.work, "server-2")
        m1 = publish(a.publish, "build", "-r", r1, "-v", "1", "--exe", "Game.exe", os.path.join(src, "v1"))
        publish(a.publish, "game", "-r", r1, m1)
        shutil.copytree(r1, r2)
        m2 = publish(a.publish, "build", "-r", r2, "-v", "2", "--exe", "Game.exe", os.path.join(src, "v2"))
        publish(a.publish, "game", "-r", r2, m2)
        mp = publish(a.publish, "build", "-r", r2, "-v", "1", "--pack", "harbor", os.path.join(src, "harbor"))
        publish(a.publish, "pack", "-r", r2, "harbor", "--manifest", mp, "--name", "en=Harbor")
        self.want = {"v1": manifest_files(r1, m1), "v2": manifest_files(r2, m2),
                     "harbor": manifest_files(r2, mp)}
        self.servers = [Server(a.publish, r1), Server(a.publish, r2)]
        one, two = (s.url for s in self.servers)

        for d in ("home/config", "home/data", "home/tmp", "home/cwd", "games/Neighbour"):
            os.makedirs(os.path.join(self.run, d), exist_ok=True)
        with open(os.path.join(self.run, "games", "Neighbour", "canary.txt"), "w") as f:
            f.write("a folder beside the install folder\n")
        self.must(one, ["set-dir", os.path.join(self.run, INSTALL)])
        save = os.path.join(self.run, INSTALL, SAVE)
        os.makedirs(os.path.dirname(save))
        with open(save, "wb") as f:
            f.write(b"the player's own progress\n" * 40)
        self.save_digest = sha256(save)
        fresh = self.save_state("fresh")
        self.must(one, ["install"])
        on_v1 = self.save_state("v1")
        self.must(two, ["install"])
        on_v2 = self.save_state("v2")
        damaged = os.path.join(self.run, INSTALL, "Data", "world.pak")
        with open(damaged, "r+b") as f:
            f.seek(1000)
            f.write(b"\0" * 64)
        broken = self.save_state("damaged")
        self.restore(on_v2)
        self.must(two, ["pack", "add", "harbor"])  # so that set-dir has more settings to keep
        wanting = self.save_state("wanting")

        games2 = os.path.join(self.run, "games2")
        self.scenarios = [
            Scenario("install", one, ["install"], fresh, self.game_is("v1")),
            Scenario("update", two, ["install"], on_v1, self.game_is("v2")),
            Scenario("repair", two, ["repair"], broken, self.game_is("v2"), clean="repair"),
            Scenario("set-dir", two, ["set-dir", games2], wanting, self.dir_set(games2),
                     changes={"install_dir"}, also="games2"),
            Scenario("pack-add", two, ["pack", "add", "harbor"], on_v2, self.pack_wanted("harbor"),
                     changes={"wanted_packs", "packs_chosen"}),
        ]

    def must(self, url, argv):
        code, out, _, _ = self.cli(url, argv)
        if code != 0:
            raise SystemExit(f"quillmarsh-cli {' '.join(argv)} failed without a fault: {out}")

    # What success claims, per scenario.
    def game_is(self, version):
        def check(out):
            return wrong_files(os.path.join(self.run, INSTALL), self.want[version], self.gone(version))
        return check

    def gone(self, version):
        """The files the update to version drops."""
        return self.want["v1"].keys() - self.want["v2"].keys() if version == "v2" else set()

    def dir_set(self, given):
        def check(out):
            s = read_settings(self.run) or {}
            got = s.get("install_dir", "")
            if not got.startswith(given):
                return f"settings name {got or 'no folder'}, not one in {given}"
            return "" if got in out else f"the settings name {got}, the command said otherwise"
        return check

    def pack_wanted(self, pack):
        def check(out):
            s = read_settings(self.run) or {}
            return "" if pack in s.get("wanted_packs", []) else f"{pack} is not wanted in the settings"
        return check

    # --- The rules ------------------------------------------------------------------

    def judge(self, sc, code, out, before, old):
        """The problems after a faulty run, as (rule, text)."""
        problems = []
        if code == "hung":
            return [("hung", f"no end within {RUN_LIMIT} s")]
        if isinstance(code, int) and code < 0:
            problems.append(("crashed", f"signal {-code}"))
        if code == 0:
            wrong = sc.check(out)
            if wrong:
                problems.append(("false-success", wrong))
        save = os.path.join(self.run, INSTALL, SAVE)
        if not os.path.isfile(save) or sha256(save) != self.save_digest:
            problems.append(("save-lost", "the player's save file is gone or changed"))
        s = read_settings(self.run)
        if not isinstance(s, dict):
            problems.append(("settings-lost", "the settings file is gone or unreadable"))
            s = {}
        lost = [f"{k} {old.get(k)!r} became {s.get(k)!r}" for k in sorted(old.keys() | s.keys())
                if k not in sc.changes and s.get(k) != old.get(k)]
        if lost:
            problems.append(("settings-lost", "; ".join(lost)))
        after = snapshot(self.run, self.private(sc))
        changed = sorted(p for p in before.keys() | after.keys() if before.get(p) != after.get(p))
        if changed:
            problems.append(("touched-outside", ", ".join(changed[:3])))
        return problems

    def private(self, sc):
        """The folders a command may change: the install folder and the settings."""
        return {INSTALL, SETTINGS} | ({sc.also} if sc.also else set())

    def recovers(self, sc):
        """After the faulty run, a clean one puts everything right: "" or what stayed wrong."""
        code, out, _, _ = self.cli(sc.server, [sc.clean])
        if code != 0:
            return f"clean {sc.clean} failed: {out.splitlines()[-1] if out else code}"
        s = read_settings(self.run) or {}
        folder = s.get("install_dir", "")
        if not folder:
            return "after a clean run the settings name no install folder"
        version = "v1" if sc.name == "install" else "v2"
        want = dict(self.want[version])
        if "harbor" in s.get("wanted_packs", []):
            want.update(self.want["harbor"])
        # A set-dir's new folder never held the old build.
        wrong = wrong_files(folder, want, self.gone(version) if sc.name == "update" else ())
        return f"after a clean {sc.clean}: {wrong}" if wrong else ""

    # --- The sweep --------------------------------------------------------------------

    def plan(self, counts, budget):
        """(kind, N) to fail: every N while the budget allows, else evenly spread."""
        for cap in range(max(counts.values(), default=0), 0, -1):
            out = []
            for kind in KINDS:
                c = counts.get(kind, 0)
                if c <= cap:
                    ns = range(1, c + 1)
                else:
                    ns = sorted({1 + round(i * (c - 1) / max(1, cap - 1)) for i in range(cap)})
                out += [(kind, n) for n in ns]
            if len(out) <= budget:
                return out
        return []

    def sweep(self, sc):
        self.restore(sc.base)
        old = read_settings(self.run)
        before = snapshot(self.run, self.private(sc))
        code, out, counts, _ = self.cli(sc.server, sc.argv, count=True)
        if code != 0:
            raise SystemExit(f"{sc.name}: the counting run failed: {out}")
        if not any(counts.values()):
            raise SystemExit(f"{sc.name}: no call was counted: is {self.args.preload} preloaded?")
        seen = ", ".join(f"{k} {counts[k]}" for k in KINDS if counts.get(k))
        plan = self.plan(counts, self.budget)
        say(f"{sc.name}: {seen}; {len(plan)} faulty runs")
        for kind, n in plan:
            self.restore(sc.base)
            code, out, _, fired = self.cli(sc.server, sc.argv, fault=(kind, n))
            if fired is None:
                self.missed += 1  # the calls came out fewer this time (threads)
                continue
            problems = self.judge(sc, code, out, before, old)
            if code != "hung":
                stayed = self.recovers(sc)
                if stayed:
                    problems.append(("not-restored", stayed))
            where = os.path.relpath(fired, self.run) if fired.startswith(self.run) else fired
            if self.args.verbose:
                last = out.splitlines()[-1] if out else ""
                say(f"  {kind} {n} {where}: exit {code} {last[:100]}")
            for rule, text in problems:
                self.violations.append((sc.name, kind, n, rule, f"{text} [{where}; exit {code}]", where))

    def main(self):
        started = time.monotonic()
        self.prepare()
        chosen = [sc for sc in self.scenarios if not self.args.only or sc.name in self.args.only]
        self.budget = self.args.max_faulty // len(chosen)
        try:
            for sc in chosen:
                self.sweep(sc)
        finally:
            for s in self.servers:
                s.stop()
        return self.report(time.monotonic() - started)

    def report(self, seconds):
        def expected(v):
            for e in EXPECTED:
                if e[0] in ("*", v[0]) and e[1] in ("*", v[1]) and e[2] == v[3] and e[3] in v[5]:
                    return e
            return None

        say()
        say(f"{'scenario':9} {'call':8} {'N':>4} {'errno':6} {'rule':16} what went wrong")
        unexpected, hit = 0, set()
        for v in self.violations:
            e = expected(v)
            unexpected += e is None
            if e:
                hit.add(e)
            mark = "" if e is None else "  (expected)"
            say(f"{v[0]:9} {v[1]:8} {v[2]:>4} {self.args.errno:6} {v[3]:16} {v[4]}{mark}")
        if not self.violations:
            say("(none)")
        for e in EXPECTED:
            if e not in hit and (not self.args.only or e[0] in self.args.only + ["*"]):
                say(f"no longer seen: {' '.join(e[:4])} ({e[4]})")
        say(f"\n{self.runs} runs in {seconds:.0f} s ({self.missed} faults never came due); "
            f"{len(self.violations)} violations, {unexpected} unexpected")
        return 1 if unexpected else 0


def tool_options(doc):
    """A parser with the three programs every fault test runs; see tool_paths."""
    p = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    p.add_argument("--cli", required=True)
    p.add_argument("--publish", required=True)
    p.add_argument("--preload", required=True, help="the fault library (qm_fault_inject.so)")
    return p


def tool_paths(args):
    """The programs' paths made absolute: the commands run in folders of their own."""
    args.cli, args.publish, args.preload = (os.path.abspath(x) for x in (args.cli, args.publish, args.preload))
    return args


def main():
    p = tool_options(__doc__)
    p.add_argument("--max-faulty", type=int, default=400,
                   help="faulty runs in all, shared by the scenarios; past its share a "
                        "scenario samples the N of its most frequent calls evenly")
    p.add_argument("--errno", default="EIO")
    p.add_argument("--only", action="append", help="a scenario to run (repeatable)")
    p.add_argument("--verbose", action="store_true", help="print every faulty run")
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    args = tool_paths(p.parse_args())
    work = tempfile.mkdtemp(prefix="qm-faults-")
    try:
        return Sweep(args, work).main()
    finally:
        if args.keep:
            say("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
