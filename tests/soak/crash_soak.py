#!/usr/bin/env python3
"""Crash soak: the launcher's command-line tool killed outright (SIGKILL) at
seeded moments of an install and of an update, each kill followed by a normal
run of the same command, against a throttled server on 127.0.0.1.

A build of a few hundred files (1 KB up to --largest, some contents at several
paths, nested folders) and an update of it (files changed, added and dropped)
are published with the real publishing tool and served throttled. The kills
land while starting (a random moment after the start), while checking (the
launcher held at the k-th installed file it opens to hash), while downloading
(once the server has sent a chosen number of bytes) and while finishing (held
at its listing of other records before it deletes the files that left, a
moment after that listing, or at the opening of its record's temporary file).
Holding an open takes fanotify permission events, so root; without them only
starting and downloading kills are made.

After every kill: each file in the install folder is a whole published content
of its path (old or new build), never a torn one; the record, when there is
one, reads and vouches for no wrong file; the player's Saves file and
everything outside the install folder are as they were. After each stage:
every file equals the published content, the record matches the manifest, and
one more run fetches nothing, and every byte the server sent is a needed one,
sent once, or one a kill cut off before it reached the disk. Throughout: every
range asks for exactly what is on disk, and no content goes out whole twice
unless a kill lost all of it. Then the figures.

    crash_soak.py --cli B/quillmarsh-cli --publish B/tools/quillmarsh-publish --short
    crash_soak.py --cli ... --publish ... --kills 40 --seed 7
"""
import argparse
import ctypes
import hashlib
import json
import math
import os
import random
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from slow_server import SlowServer  # noqa: E402

KIB = 1024
MIB = 1024 * KIB
STATE = ".quillmarsh"


# --- The builds ---------------------------------------------------------------

WORDS = ["data", "maps", "music", "voices", "textures", "models", "shaders", "levels",
         "act1", "act2", "act3", "common", "ui", "fonts", "sfx", "props", "terrain", "water"]
EXTS = ["pak", "dat", "ogg", "png", "bin", "map", "txt"]


class Builder:
    """Contents made from a seeded pool: fast, and each one distinct by its tag."""

    def __init__(self, rng, seed):
        self.rng = rng
        self.seed = seed
        self.pool = rng.randbytes(2 * MIB)
        self.made = 0

    def content(self, size):
        self.made += 1
        tag = f"{self.seed}:{self.made}:".encode()
        body = bytearray(tag[:size])
        at = self.rng.randrange(len(self.pool))
        while len(body) < size:
            piece = self.pool[at:at + size - len(body)]
            body += piece
            at = 0
        return bytes(body)

    def size(self, largest):
        r = self.rng.random()
        if r < 0.04:
            return self.rng.randint(largest // 4, largest)
        low, high = (64 * KIB, 2 * MIB) if r < 0.2 else (KIB, 64 * KIB)
        return int(math.exp(self.rng.uniform(math.log(low), math.log(high))))


def folders(rng, count):
    out = [""]
    for _ in range(count * 50):
        if len(out) > count:
            break
        parent = rng.choice(out)
        if parent.count("/") >= 3:
            continue
        name = rng.choice(WORDS)
        path = f"{parent}/{name}" if parent else name.capitalize()
        if path not in out:
            out.append(path)
    return out


def fetches_content(path):
    """A request for a content's bytes: a blob or a chunk of one."""
    return path.startswith("/blobs/") or path.startswith("/chunks/")


def make_builds(rng, seed, n, largest):
    """Two builds as {path: bytes}: v1, and v2 with changed, added and dropped files."""
    b = Builder(rng, seed)
    dirs = folders(rng, max(8, n // 8))
    v1 = {"Game.exe": b.content(300 * KIB)}
    for i in range(n - 1):
        d = rng.choice(dirs)
        path = (d + "/" if d else "") + f"{rng.choice(WORDS)}_{i:03d}.{rng.choice(EXTS)}"
        earlier = [p for p, c in v1.items() if len(c) < 2 * MIB]
        if i > 10 and rng.random() < 0.1:
            v1[path] = v1[rng.choice(earlier)]  # the same content at another path
        else:
            v1[path] = b.content(largest if i == n // 2 else b.size(largest))

    v2 = dict(v1)
    # A folder whose files all leave, and a few single files.
    under = {d: sum(p.startswith(d + "/") for p in v1) for d in dirs if d}
    gone = rng.choice([d for d, k in under.items() if 0 < k <= max(2, n // 8)] or list(under))
    for p in list(v2):
        if p.startswith(gone + "/") or (p != "Game.exe" and rng.random() < 0.05):
            del v2[p]
    # Changed contents, half of them the same size (so they are hashed, not just
    # seen to differ), the largest file among them; all contents of the update
    # are new ones, so none may be fetched twice.
    biggest = max(v2, key=lambda p: len(v2[p]))
    for p in list(v2):
        if p in ("Game.exe", biggest) or rng.random() < 0.1:
            same = p == biggest or rng.random() < 0.5
            size = len(v2[p]) if same else b.size(largest // 2)
            v2[p] = b.content(size)
    fresh = []
    for i in range(max(4, n // 12)):
        d = rng.choice(dirs + ["Extra/new_area/sub"])
        path = (d + "/" if d else "") + f"added_{i:03d}.{rng.choice(EXTS)}"
        twin = fresh and rng.random() < 0.2
        v2[path] = rng.choice(fresh) if twin else b.content(b.size(largest // 2))
        fresh.append(v2[path])
    return v1, v2


def write_build(folder, files, links_from=None, same=None):
    for path, content in files.items():
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if links_from and same and same.get(path) is content:
            os.link(os.path.join(links_from, path), target)
        else:
            with open(target, "wb") as f:
                f.write(content)


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(MIB):
            h.update(block)
    return h.hexdigest()


def modified_ms(st):
    return max(0, st.st_mtime_ns // 1_000_000)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def human(n):
    return f"{n / MIB:.1f} MiB"


# --- Holding the launcher at an open (fanotify permission events) --------------

_libc = ctypes.CDLL(None, use_errno=True)
_libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                ctypes.c_char_p]


class OpenGate:
    """Every open in the marked folders waits until it is answered, so the
    launcher can be killed while it stands at a known point."""
    CLASS_CONTENT, CLOEXEC, NONBLOCK = 0x4, 0x1, 0x2
    MARK_ADD, OPEN_PERM, ON_DIR, ON_CHILD, ALLOW = 0x1, 0x10000, 0x40000000, 0x08000000, 0x1
    META = struct.Struct("IBBHQii")

    def __init__(self):
        self.fd = _libc.fanotify_init(self.CLASS_CONTENT | self.CLOEXEC | self.NONBLOCK,
                                      os.O_RDONLY | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "fanotify_init")

    @staticmethod
    def available():
        try:
            OpenGate().close()
            return True
        except OSError:
            return False

    def mark(self, folder, itself=False):
        mask = self.OPEN_PERM | self.ON_CHILD | (self.ON_DIR if itself else 0)
        if _libc.fanotify_mark(self.fd, self.MARK_ADD, mask, -100, os.fsencode(folder)) != 0:
            raise OSError(ctypes.get_errno(), f"fanotify_mark {folder}")

    def read(self):
        """(event fd, pid, path) of each open waiting for an answer."""
        try:
            buf = os.read(self.fd, 64 * KIB)
        except BlockingIOError:
            return []
        out, at = [], 0
        while at + self.META.size <= len(buf):
            length, _, _, _, _, fd, pid = self.META.unpack_from(buf, at)
            if fd >= 0:
                out.append((fd, pid, os.readlink(f"/proc/self/fd/{fd}")))
            at += length
        return out

    def allow(self, fd):
        try:
            os.write(self.fd, struct.pack("iI", fd, self.ALLOW))
        except OSError:
            pass  # the opener was killed meanwhile
        os.close(fd)

    def close(self):
        os.close(self.fd)  # opens still waiting go ahead


# --- One run of the command ----------------------------------------------------

class Kill:
    def __init__(self, kind, **how):
        self.kind = kind  # "start", "check", "down" or "finish"
        self.how = how


class Run:
    def __init__(self, kill):
        self.plan = kill
        self.lock = threading.Lock()
        self.pidfd = None
        self.killed = None       # the phase named when the kill was sent
        self.moment = ""         # where in that phase
        self.threshold = None    # kill once the stage has been sent this many bytes
        self.opens = 0           # installed files opened (hashing, so checking)
        self.first_blob = None   # when the first content was asked for
        self.amid = None         # kill at this moment, amid the deletions of finishing

    def kill(self, phase, moment=""):
        with self.lock:
            if self.killed or self.pidfd is None:
                return
            try:
                signal.pidfd_send_signal(self.pidfd, signal.SIGKILL)
            except OSError:
                return
            self.killed, self.moment = phase, moment


class Soak:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.rng = random.Random(args.seed)
        self.install = os.path.join(work, "games", "Quillmarsh")
        self.state = os.path.join(self.install, STATE)
        self.staging = os.path.join(self.state, "tmp")
        self.home = os.path.join(work, "home")
        self.lock = threading.Lock()
        self.current = None
        self.stage_sent = 0
        self.failures = []
        self.kills = []          # (stage, phase)
        self.missed = []         # kills planned that came after the run had ended
        self.kept = {}           # killed run -> the contents of which it left bytes on disk
        self.parts = {}          # digest -> bytes its ".part" file held after the last kill
        self.held = {}           # killed run -> digest -> bytes of it on disk after the kill
        self.hashes = {}         # path -> (identity, digest)
        self.gates = OpenGate.available()
        self.runs = 0
        self.figures = []

    def fail(self, text):
        with self.lock:
            self.failures.append(text)
            say("FAILED: " + text)

    # The server's view: every content request is checked against the disk.
    def on_request(self, answer):
        answer.run = self.runs
        if not answer.path.startswith("/blobs/"):
            return
        digest = answer.path.rsplit("/", 1)[1]
        try:
            on_disk = os.stat(os.path.join(self.staging, digest + ".part")).st_size
        except FileNotFoundError:
            on_disk = 0
        asked = answer.start if answer.range else 0
        if asked != on_disk:
            self.fail(f"{digest[:12]} asked from byte {asked} with {on_disk} bytes on disk")
        elif asked < self.parts.get(digest, 0):
            self.fail(f"{digest[:12]} asked from byte {asked}: {self.parts[digest]} were on disk "
                      "after the last kill")
        with self.lock:
            run = self.current
        if run:
            with run.lock:
                run.first_blob = run.first_blob or time.monotonic()
            if run.plan and run.plan.kind == "check" and run.threshold is None:
                run.threshold = self.stage_sent + run.plan.how["extra"]  # nothing to hash

    def on_sent(self, answer, n):
        if not fetches_content(answer.path):
            return
        with self.lock:
            self.stage_sent += n
            sent, run = self.stage_sent, self.current
        if run and run.threshold is not None and sent >= run.threshold:
            run.kill("downloading", f"after {human(sent)} of the stage")

    def env(self):
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"),
                   TMPDIR=os.path.join(self.home, "tmp"), QUILLMARSH_UPDATE_URL=self.url)
        return env

    def cli(self, *args):
        return subprocess.run([self.args.cli, *args], env=self.env(),
                              cwd=os.path.join(self.home, "cwd"), capture_output=True, text=True,
                              timeout=120)

    def open_gate(self):
        if not self.gates:
            return None
        # Folders are listed before any is marked: our own opens would wait on us.
        marked = []
        for root, dirs, _ in os.walk(self.install):
            if root == self.install and STATE in dirs:
                dirs.remove(STATE)
            marked.append(root)
        gate = OpenGate()
        for folder in marked:
            gate.mark(folder)
        if os.path.isdir(self.state):
            gate.mark(self.state, itself=True)
        return gate

    def on_open(self, run, gate, fd, pid, path, proc):
        try:
            if pid != proc.pid:
                return
            if path.startswith(os.path.join(self.install, "Saves") + os.sep):
                self.fail(f"the launcher opened the player's {path}")
            kind = run.plan.kind if run.plan else None
            if not path.startswith(self.state):
                run.opens += 1
                if kind == "check" and run.opens == run.plan.how["k"]:
                    run.kill("checking", f"opening file {run.opens} to hash it")
            elif kind == "finish":
                name = os.path.basename(path)
                at = run.plan.how["at"]
                if path == self.state and at == "listing":
                    run.kill("finishing", "listing records, before deleting what left")
                elif path == self.state and at == "amid" and not run.amid:
                    run.amid = time.monotonic() + run.plan.how["delay"]
                elif name.startswith("state.json") and name != "state.json":
                    run.kill("finishing", "opening its new record")
        finally:
            gate.allow(fd)

    def run_once(self, manifest, kill):
        """Runs the command once; answers "killed", "done" or "failed"."""
        self.runs += 1
        log = os.path.join(self.work, "logs", f"run-{self.runs:03d}.txt")
        run = Run(kill)
        if kill and kill.kind == "down":
            run.threshold = max(kill.how["at"], self.stage_sent + 1)
        gate = self.open_gate()
        args = json.dumps({"item": "", "manifest": manifest, "repair": False})
        with open(log, "wb") as out:
            proc = subprocess.Popen([self.args.cli, "call", "sync_item", args], stdout=out,
                                    stderr=subprocess.STDOUT, env=self.env(),
                                    cwd=os.path.join(self.home, "cwd"))
        run.pidfd = os.pidfd_open(proc.pid)
        with self.lock:
            self.current = run
        started = time.monotonic()
        give_up = started + self.args.run_limit
        try:
            while True:
                moments = [give_up]
                if kill and kill.kind == "start":
                    moments.append(started + kill.how["delay"])
                if run.amid:
                    moments.append(run.amid)
                wait = max(0.0, min(moments) - time.monotonic())
                fds = [run.pidfd] + ([gate.fd] if gate else [])
                ready = select.select(fds, [], [], wait)[0]
                if gate and gate.fd in ready:
                    for fd, pid, path in gate.read():
                        self.on_open(run, gate, fd, pid, path, proc)
                if run.pidfd in ready:
                    break
                now = time.monotonic()
                if kill and kill.kind == "start" and now >= started + kill.how["delay"]:
                    run.kill("starting", f"{kill.how['delay'] * 1000:.0f} ms after the start")
                if run.amid and now >= run.amid:
                    run.kill("finishing", "amid deleting what left")
                if now >= give_up:
                    run.kill("hung")
        finally:
            code = proc.wait()
            if gate:
                gate.close()
            with self.lock:
                self.current = None
            with run.lock:
                pidfd, run.pidfd = run.pidfd, None
            os.close(pidfd)

        if code == -signal.SIGKILL and run.killed == "hung":
            self.fail(f"run {self.runs} did not end within {self.args.run_limit} s ({log})")
            return "failed"
        if code == -signal.SIGKILL and run.killed:
            return self.after_kill(run)
        with open(log, errors="replace") as f:
            lines = f.read().splitlines()
        if code == 0 and lines and lines[-1] == '{"ok":null}':
            if kill:
                self.missed.append(kill.kind)
            return "done"
        self.fail(f"run {self.runs} ended with {code}: {lines[-1] if lines else ''} ({log})")
        return "failed"

    def after_kill(self, run):
        phase = run.killed
        if phase == "starting" and run.first_blob:
            phase = "downloading"
        elif phase == "starting" and run.opens:
            phase = "checking"
        self.kills.append((self.stage_name, phase))
        say(f"run {self.runs}: killed while {phase}, {run.moment}")
        kept = self.check_mixture()
        self.parts = {}
        if os.path.isdir(self.staging):
            for name in os.listdir(self.staging):
                if name.endswith(".part"):
                    self.parts[name[:-5]] = os.path.getsize(os.path.join(self.staging, name))
        self.kept[self.runs] = kept | {d for d, size in self.parts.items() if size}
        self.held[self.runs] = {d: self.sizes[d] for d in kept if d in self.sizes}
        self.held[self.runs].update(self.parts)
        return "killed"

    # --- What must hold ---------------------------------------------------------

    def digest_of(self, path):
        st = os.stat(path)
        identity = (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        known = self.hashes.get(path)
        if known and known[0] == identity:
            return known[1]
        digest = sha256_file(path)
        self.hashes[path] = (identity, digest)
        return digest

    def installed_files(self):
        out = {}
        for root, dirs, files in os.walk(self.install):
            if root == self.install:
                dirs[:] = [d for d in dirs if d not in (STATE, "Saves")]
            for name in files:
                full = os.path.join(root, name)
                out[os.path.relpath(full, self.install).replace(os.sep, "/")] = full
        return out

    def read_record(self):
        path = os.path.join(self.state, "state.json")
        if not os.path.exists(path):
            return None
        try:
            with open(path, "rb") as f:
                return json.loads(f.read())
        except ValueError:
            self.fail("the record is torn")
            return None

    def check_player_and_outside(self):
        if self.snapshot_outside() != self.outside:
            self.fail("something outside the install folder changed")
        saves = os.path.join(self.install, "Saves", "slot1.sav")
        st = os.stat(saves) if os.path.exists(saves) else None
        if not st or st.st_mtime_ns != self.saves_mtime or self.digest_of(saves) != self.saves_digest:
            self.fail("the player's Saves file changed")

    def check_mixture(self):
        """After a kill: each file a whole content of its path in the old or the
        new build; the record vouches for no wrong file. Answers the digests on disk."""
        on_disk = set()
        for rel, full in self.installed_files().items():
            allowed = {m[rel]["h"] for m in (self.old, self.new) if m and rel in m}
            if not allowed:
                self.fail(f"a file no build names: {rel}")
                continue
            digest = self.digest_of(full)
            on_disk.add(digest)
            if digest not in allowed:
                self.fail(f"{rel} holds neither its old nor its new content")
        record = self.read_record()
        if record:
            if record.get("version") not in (self.old_version, self.new_version, ""):
                self.fail(f"the record names version {record.get('version')!r}")
            for rel, f in record.get("files", {}).items():
                full = os.path.join(self.install, rel)
                try:
                    st = os.stat(full)
                except FileNotFoundError:
                    continue
                if st.st_size == f["s"] and modified_ms(st) == f["m"] and self.digest_of(full) != f["h"]:
                    self.fail(f"the record vouches for a wrong {rel}")
        self.check_player_and_outside()
        return on_disk

    def check_complete(self, version, manifest):
        files = self.installed_files()
        if set(files) != set(self.new):
            self.fail(f"version {version}: missing {sorted(set(self.new) - set(files))[:5]}, "
                      f"left over {sorted(set(files) - set(self.new))[:5]}")
        for rel, full in files.items():
            if rel in self.new and self.digest_of(full) != self.new[rel]["h"]:
                self.fail(f"version {version}: {rel} differs from the published content")
        for root, dirs, names in os.walk(self.install):
            if not dirs and not names:
                self.fail(f"an empty folder was left: {root}")
        record = self.read_record() or {}
        if record.get("version") != version or record.get("exe") != manifest["exe"]:
            self.fail(f"the record says {record.get('version')!r}/{record.get('exe')!r}")
        recorded = record.get("files", {})
        if set(recorded) != set(self.new):
            self.fail("the record does not name exactly the manifest's files")
        for rel, f in recorded.items():
            full = files.get(rel)
            want = self.new.get(rel)
            if not full or not want or (f["s"], f["h"]) != (want["s"], want["h"]) or \
                    f["m"] != modified_ms(os.stat(full)):
                self.fail(f"the record's entry for {rel} does not match: {f}")
        if os.path.exists(self.staging):
            self.fail("the staging folder was left")
        self.check_player_and_outside()

    def snapshot_outside(self):
        seen = {}
        for top in (self.home, os.path.dirname(self.install)):
            for root, dirs, files in os.walk(top):
                if root == os.path.dirname(self.install):
                    dirs[:] = [d for d in dirs if os.path.join(root, d) != self.install]
                seen[root] = os.stat(root).st_mtime_ns
                for name in files:
                    full = os.path.join(root, name)
                    seen[full] = (os.stat(full).st_mtime_ns, self.digest_of(full))
        return seen

    # --- The stages -------------------------------------------------------------

    def plan(self, quota, update):
        rng = self.rng
        n_fin = max(1, round(quota * 0.2)) if self.gates else 0
        n_check = max(1, round(quota * 0.2)) if quota >= 3 and self.gates else 0
        n_start = round(quota * 0.1)
        n_down = max(1, quota - n_fin - n_check - n_start)
        kills = [Kill("down", at=int(f * self.wire))
                 for f in sorted(rng.uniform(0.02, 0.9) for _ in range(n_down))]
        for kind in ["check"] * n_check + ["start"] * n_start:
            how = {"k": 1 + min(40, int(rng.expovariate(1 / 6))),
                   "extra": rng.randint(64 * KIB, MIB), "delay": rng.uniform(0.0, 0.25)}
            # Never first: before any download there is nothing to hash.
            kills.insert(rng.randint(1, len(kills)), Kill(kind, **how))
        for _ in range(n_fin):
            at = rng.choice(["listing", "amid", "record"]) if update else "record"
            kills.append(Kill("finish", at=at, delay=rng.uniform(0.0, 0.003)))
        return kills

    def stage(self, name, old, new, quota):
        self.stage_name = name
        self.old, self.new = ({f["p"]: f for f in old["files"]} if old else None,
                              {f["p"]: f for f in new["files"]})
        self.old_version, self.new_version = (old or {}).get("version", ""), new["version"]
        fresh = {f["h"]: f["s"] for f in new["files"]
                 if not self.old or self.old.get(f["p"], {}).get("h") != f["h"]}
        self.needed = sum(fresh.values())
        self.wire = self.wire_estimate(new["files"], fresh)
        self.sizes = fresh
        self.stage_sent = 0
        before = len(self.server.answers)
        queue = self.plan(quota, old is not None)
        say(f"{name}: {len(new['files'])} files, {human(self.needed)} to fetch, "
            f"{len(queue)} kills planned")
        for _ in range(len(queue) + 10):
            kill = queue.pop(0) if queue else None
            if self.run_once(new["path"], kill) == "done":
                break
        else:
            self.fail(f"{name}: never completed")
        self.missed += [k.kind for k in queue]
        self.check_complete(new["version"], new)
        # What a kill cut off had been sent but had not reached the disk; all
        # the rest must be each needed byte once.
        # Contents rebuilt from chunks take fewer blob bytes than they hold.
        chunked = any("c" in f for f in new["files"])
        sent, lost = self.stage_sent, 0
        blob_answers = [a for a in self.server.answers[before:] if a.path.startswith("/blobs/")]
        chunk_answers = [a for a in self.server.answers[before:] if a.path.startswith("/chunks/")]
        blob_sent = sum(a.sent for a in blob_answers)
        for a in blob_answers:
            if getattr(a, "run", None) in self.held:
                kept = self.held[a.run].get(a.path.rsplit("/", 1)[1], 0)
                lost += a.sent - max(0, min(kept, a.start + a.sent) - a.start)
        beyond = blob_sent - lost - self.needed
        if beyond > 0 or (beyond < 0 and not chunked):
            self.fail(f"{name}: {beyond} bytes fetched beyond the contents "
                      "and what the kills cut off")
        self.figures.append(f"{name}: fetched {human(sent)} for {human(self.needed)} of contents "
                            f"({sent / max(1, self.needed):.3f}x), {human(lost)} of it cut off by "
                            f"kills before reaching the disk; {len(blob_answers)} requests, "
                            f"{sum(1 for a in blob_answers if a.range)} of them ranges; "
                            f"{len(chunk_answers)} chunks, "
                            f"{human(sum(a.sent for a in chunk_answers))}")
        # Up to date: one more run fetches nothing.
        asked = len(self.server.answers)
        if self.run_once(new["path"], None) != "done":
            self.fail(f"{name}: the run after completion failed")
        if any(fetches_content(a.path) for a in self.server.answers[asked:]):
            self.fail(f"{name}: an up-to-date run fetched contents")

    def wire_estimate(self, files, fresh):
        """About what the stage sends: a content published as chunks costs the
        chunks its old file lacks, or its blob when they would save little."""
        old_chunks = set()
        for f in (self.old or {}).values():
            if "c" in f:
                old_chunks |= {c[1] for c in self.chunk_index(f["c"])["chunks"]}
        total, seen = 0, set()
        for f in files:
            if f["h"] not in fresh or f["h"] in seen:
                continue
            seen.add(f["h"])
            stored = f["s"]
            if "c" in f:
                stored = sum(c[2] for c in self.chunk_index(f["c"])["chunks"] if c[1] not in old_chunks)
            total += stored if stored < 0.97 * f["s"] else f["s"]
        return max(1, total)

    def chunk_index(self, digest):
        with open(os.path.join(self.root, "indexes", digest[:2], digest)) as f:
            return json.load(f)

    def main(self):
        a = self.args
        for d in ("logs", "server", "home/config", "home/data", "home/tmp", "home/cwd",
                  "games/Neighbour"):
            os.makedirs(os.path.join(self.work, d), exist_ok=True)
        v1, v2 = make_builds(self.rng, a.seed, a.files, a.largest * MIB)
        b1, b2 = os.path.join(self.work, "build-1"), os.path.join(self.work, "build-2")
        write_build(b1, v1)
        write_build(b2, v2, links_from=b1, same=v1)
        root = self.root = os.path.join(self.work, "server")
        manifests = []
        for version, folder in (("1", b1), ("2", b2)):
            out = subprocess.run([a.publish, "build", "-r", root, "-v", version, "--exe", "Game.exe",
                                  folder], capture_output=True, text=True, check=True)
            path = out.stdout.strip().splitlines()[-1]
            with open(os.path.join(root, path)) as f:
                m = json.load(f)
            m["path"] = path
            build = v1 if version == "1" else v2
            want = {p: hashlib.sha256(c).hexdigest() for p, c in build.items()}
            if {f["p"]: f["h"] for f in m["files"]} != want:
                raise SystemExit(f"the published manifest {path} is not the build")
            manifests.append(m)
        del v1, v2
        shutil.rmtree(b1)
        shutil.rmtree(b2)

        one, two = ({f["p"]: f["h"] for f in m["files"]} for m in manifests)
        say(f"seed {a.seed}: {len(one)} files, {human(sum(f['s'] for f in manifests[0]['files']))}; "
            f"the update changes {sum(1 for p in two if p in one and one[p] != two[p])}, "
            f"adds {len(two.keys() - one.keys())} and drops {len(one.keys() - two.keys())}")
        if not self.gates:
            say("fanotify is not available (root needed): no kills while checking or finishing")

        with SlowServer(root, a.rate * MIB, on_request=self.on_request, on_sent=self.on_sent) as server:
            self.server, self.url = server, server.url
            r = self.cli("set-dir", self.install)
            if r.returncode != 0:
                raise SystemExit(f"set-dir failed: {r.stdout}{r.stderr}")
            saves = os.path.join(self.install, "Saves", "slot1.sav")
            os.makedirs(os.path.dirname(saves))
            with open(saves, "wb") as f:
                f.write(b"the player's own progress\n" * 100)
            os.utime(saves, ns=(1_600_000_000_000_000_000, 1_600_000_000_000_000_000))
            with open(os.path.join(self.work, "games", "Neighbour", "canary.txt"), "w") as f:
                f.write("a folder beside the install folder")
            self.saves_mtime, self.saves_digest = os.stat(saves).st_mtime_ns, sha256_file(saves)
            self.outside = self.snapshot_outside()

            self.stage("install", None, manifests[0], max(1, a.kills // 2))
            self.stage("update", manifests[0], manifests[1], max(1, a.kills - len(self.kills)))

            # A content may go out whole once more for each kill that lost all
            # of it: the server may even finish sending to a client already dead.
            whole, lost = {}, {}
            for answer in server.answers:
                if answer.path.startswith("/blobs/") and answer.whole:
                    digest = answer.path.rsplit("/", 1)[1]
                    whole[digest] = whole.get(digest, 0) + 1
                    if digest not in self.kept.get(getattr(answer, "run", None), {digest}):
                        lost[digest] = lost.get(digest, 0) + 1
            for digest, n in whole.items():
                if n > 1 + lost.get(digest, 0):
                    self.fail(f"{digest[:12]} went out whole {n} times")
            with open(os.path.join(self.work, "server.log"), "w") as f:
                for answer in server.answers:
                    f.write(f"run {getattr(answer, 'run', '-')} {answer.status} {answer.path} "
                            f"{answer.range or '-'} sent {answer.sent} of {answer.length}"
                            f"{' whole' if answer.whole else ''}\n")

        by_phase = {}
        for _, phase in self.kills:
            by_phase[phase] = by_phase.get(phase, 0) + 1
        phases = ", ".join(f"{p} {n}" for p, n in sorted(by_phase.items()))
        missed = f"; planned but the run had ended first: {len(self.missed)}" if self.missed else ""
        say(f"kills: {len(self.kills)} ({phases}){missed}")
        say(f"runs: {self.runs}, failures: {len(self.failures)}")
        for line in self.figures:
            say(line)
        say(f"whole contents of which a kill left no byte on disk: {sum(lost.values())}")
        return 1 if self.failures else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--cli", required=True)
    p.add_argument("--publish", required=True)
    p.add_argument("--short", action="store_true", help="the quick run CTest makes")
    p.add_argument("--kills", type=int, default=30)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--files", type=int, default=300)
    p.add_argument("--largest", type=int, default=20, help="MiB")
    p.add_argument("--rate", type=float, default=4, help="MiB/s per connection")
    p.add_argument("--run-limit", type=float, default=600, help="seconds one run may take")
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    args = p.parse_args()
    if args.short:
        args.kills, args.files, args.largest, args.rate = 10, 150, 8, 3
    args.cli, args.publish = os.path.abspath(args.cli), os.path.abspath(args.publish)
    work = tempfile.mkdtemp(prefix="qm-soak-")
    try:
        return Soak(args, work).main()
    finally:
        if args.keep:
            say("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
