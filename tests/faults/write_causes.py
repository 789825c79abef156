#!/usr/bin/env python3
"""What the player is told when the disk refuses a write.

`install` runs with one chosen file system call failed (by the preloaded
tests/support/fault_inject.c), for a first install and for an update; each
run is held to the words it must print and to the install record it may
leave, and a clean `install` afterwards must put everything right.

    write_causes.py --cli B/quillmarsh-cli --publish B/tools/quillmarsh-publish \\
                    --preload B/tests/qm_fault_inject.so
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from fault_sweep import (Server, builds, manifest_files, publish, say, tool_options, tool_paths,
                         wrong_files, write_tree)

INSTALL = os.path.join("games", "Quillmarsh")
PATH = r"Data/[\w/.-]+"
DISK_FULL = r"Not enough disk space: 0\.5 GB needed, \d+\.\d GB free\."

# name, the build installed before ("" for none), the folder below the install
# folder whose calls count, the call, the error it answers, what the player
# reads, and the version the record holds after it (None: no record).
CASES = [
    ("the flush before the record fails", "", ".", "fsync", "EIO",
     r"Input/output error \(os error 5\)", None),
    ("the flush before the record fails in an update", "v1", ".", "fsync", "EIO",
     r"Input/output error \(os error 5\)", "1"),
    ("the disk fills while downloading", "", ".quillmarsh/tmp", "write", "ENOSPC", DISK_FULL, ""),
    ("the disk fills while placing", "", "Data", "rename", "ENOSPC", DISK_FULL, ""),
    ("the quota is used up while making a folder", "", "Data", "mkdir", "EDQUOT", DISK_FULL, ""),
    ("a move across volumes", "", "Data", "rename", "EXDEV",
     rf"Could not change the file {PATH} \(Invalid cross-device link \(os error 18\)\)\.", ""),
    ("a file another program holds", "", "Data", "rename", "EBUSY",
     rf"Cannot replace {PATH}\. Is the game still running\?", ""),
    ("a dropped file that will not go", "v1", "Data/Sub", "unlink", "EIO",
     r"Could not change the file Data/Sub/old\.dat \(Input/output error \(os error 5\)\)\.", "1"),
]


class Run:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.run = os.path.join(work, "run")
        self.install = os.path.join(self.run, INSTALL)
        self.counts = os.path.join(work, "counts.txt")

    def cli(self, url, argv, under=None, call=None, errno=None):
        home = os.path.join(self.run, "home")
        env = {k: v for k, v in os.environ.items()
               if "proxy" not in k.lower() and not k.startswith("QM_FAULT_")}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), QUILLMARSH_UPDATE_URL=url)
        if call:
            env.update(LD_PRELOAD=self.args.preload, QM_FAULT_UNDER=under, QM_FAULT_CALL=call,
                       QM_FAULT_NTH="1", QM_FAULT_ERRNO=errno, QM_FAULT_COUNT=self.counts)
        if os.path.exists(self.counts):
            os.unlink(self.counts)
        r = subprocess.run([self.args.cli, *argv], env=env, capture_output=True, text=True,
                           timeout=60, stdin=subprocess.DEVNULL)
        fired = None
        if os.path.exists(self.counts):
            with open(self.counts) as f:
                for line in f:
                    if line.startswith("fired "):
                        fired = line.split(maxsplit=3)[3].strip()
        return r.returncode, (r.stdout + r.stderr).strip(), fired

    def must(self, url, argv):
        code, out, _ = self.cli(url, argv)
        if code != 0:
            raise SystemExit(f"quillmarsh-cli {' '.join(argv)} failed without a fault: {out}")

    def record_version(self):
        try:
            with open(os.path.join(self.install, ".quillmarsh", "state.json")) as f:
                return json.load(f).get("version")
        except OSError:
            return None

    def empty_parts(self):
        staging = os.path.join(self.install, ".quillmarsh", "tmp")
        if not os.path.isdir(staging):
            return []
        return [n for n in os.listdir(staging) if os.path.getsize(os.path.join(staging, n)) == 0]

    def main(self):
        a = self.args
        v1, v2, _ = builds()
        src = os.path.join(self.work, "src")
        write_tree(os.path.join(src, "v1"), v1)
        write_tree(os.path.join(src, "v2"), v2)
        r1, r2 = os.path.join(self.work, "server-1"), os.path.join(self.work, "server-2")
        m1 = publish(a.publish, "build", "-r", r1, "-v", "1", "--exe", "Game.exe", os.path.join(src, "v1"))
        publish(a.publish, "game", "-r", r1, m1)
        m2 = publish(a.publish, "build", "-r", r2, "-v", "2", "--exe", "Game.exe", os.path.join(src, "v2"))
        publish(a.publish, "game", "-r", r2, m2)
        want = {"v1": manifest_files(r1, m1), "v2": manifest_files(r2, m2)}
        dropped = want["v1"].keys() - want["v2"].keys()
        servers = [Server(a.publish, r1), Server(a.publish, r2)]
        one, two = (s.url for s in servers)
        failures = 0
        try:
            for name, before, below, call, errno, said, version in CASES:
                shutil.rmtree(self.run, ignore_errors=True)
                for d in ("home/config", "home/data"):
                    os.makedirs(os.path.join(self.run, d))
                self.must(one, ["set-dir", self.install])
                if before:
                    self.must(one, ["install"])
                url, build = (two, "v2") if before else (one, "v1")
                under = os.path.normpath(os.path.join(self.install, below))
                code, out, fired = self.cli(url, ["install"], under, call, errno)
                wrong = []
                if fired is None:
                    wrong.append(f"no {call} below {below} came")
                if call == "fsync" and fired != self.install:
                    wrong.append(f"the first flush was of {fired}, not of the install folder")
                last = out.splitlines()[-1] if out else ""
                if code != 1 or not re.fullmatch("Something went wrong: " + said, last):
                    wrong.append(f"exit {code}: {last!r}")
                if self.record_version() != version:
                    wrong.append(f"the record holds version {self.record_version()!r}, not {version!r}")
                if self.empty_parts():
                    wrong.append(f"empty downloads left: {self.empty_parts()}")
                code, out, _ = self.cli(url, ["install"])
                left = wrong_files(self.install, want[build], dropped if before else ())
                if code != 0 or left or self.record_version() != build[1:]:
                    wrong.append(f"the clean install after it: exit {code}, {left or out[-200:]}")
                failures += bool(wrong)
                say(f"{'FAIL' if wrong else 'ok  '} {name}" + "".join(f"\n     {w}" for w in wrong))
        finally:
            for s in servers:
                s.stop()
        return 1 if failures else 0


def main():
    args = tool_paths(tool_options(__doc__).parse_args())
    work = tempfile.mkdtemp(prefix="qm-write-causes-")
    try:
        return Run(args, work).main()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
