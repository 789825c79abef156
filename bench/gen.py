#!/usr/bin/env python3
"""Sample builds for the benchmarks, and a plain publisher for them.

    gen.py builds DIR [--scale S] [--seed N]   one folder per build under DIR
    gen.py publish DIR ROOT                    DIR's builds as a server tree

The builds: "small" (20,000 files of 256 B to 64 KiB), "large" (8 files of
256 MiB), "mixed" (small, medium and large files, a quarter of them repeating
an earlier content under another path), "many" (100,000 files of 64 B to
4 KiB), each with a small Game.exe, and, to see whether memory grows with the
build, "large_half" (8 files of 128 MiB) and "many_half" (the first half of
"many", as hard links). "game" is shaped like a shipped game: 2,000 files,
one of 100 to 140 MiB, 15 of 1 to 16 MiB, the rest of 1 to 64 KiB, 2 % of
them repeating an earlier content, in 120 folders up to 5 deep (about
310 MB). --scale multiplies counts and large sizes; `--only game` or
`--only many` makes that build alone, for profiling.

`publish` is what run.sh uses when quillmarsh-publish cannot be built: it
hard-links each distinct content to ROOT/blobs/xx/DIGEST (the tree and the
builds must share a file system), writes ROOT/manifests/NAME.json and points
ROOT/channels/stable.json at the small build.
"""

import argparse
import hashlib
import json
import math
import os
import random
import sys

POOL_SIZE = 64 << 20
CHUNK = 4 << 20
NAMES = ["small", "large", "mixed", "game", "many", "large_half", "many_half"]


class Writer:
    """Writes files whose contents differ from every other unless copied on
    purpose; the bytes come from a random pool so that 2 GB take seconds."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.pool = b"".join(self.rng.randbytes(CHUNK) for _ in range(POOL_SIZE // CHUNK))
        self.serial = 0

    def new_file(self, path, size):
        self.serial += 1
        stamp = self.serial.to_bytes(8, "little")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            left, k = size, 0
            while left > 0:
                n = min(left, CHUNK)
                start = (self.serial * 104729 + k * 7919) % (POOL_SIZE - CHUNK)
                head = (stamp + k.to_bytes(8, "little"))[:n]
                f.write(head + self.pool[start + len(head):start + n])
                left -= n
                k += 1

    def copy_file(self, source, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(source, "rb") as src, open(path, "wb") as dst:
            dst.write(src.read())


def log_uniform(rng, low, high):
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


def data_path(i):
    # About 50 files per folder, 20 folders per group: a game's data tree.
    return f"data/g{i // 1000:03d}/d{(i // 50) % 20:02d}/f{i:06d}.dat"


def game_folders(rng, count, deepest):
    """count folders, each below the top or below an earlier one, at most
    deepest levels down: a game's uneven tree rather than a regular grid."""
    folders = []
    for i in range(count):
        parents = [f for f in folders if f.count("/") + 1 < deepest]
        parent = rng.choice(parents) if parents and rng.random() < 0.75 else ""
        folders.append((parent + "/" if parent else "") + f"dir{i:03d}")
    return folders


def make_game(w, top, scale, seed, made):
    """One large archive, a few medium files, many small ones and a few
    repeated contents, scattered over a nested tree."""
    rng = random.Random(seed + 1)  # the same build whether made alone or with the rest
    folders = game_folders(rng, max(1, round(120 * scale)), 5)
    n_medium, n_small = max(1, round(15 * scale)), max(1, round(1983 * scale))
    sizes = [max(1 << 20, round(rng.randint(100 << 20, 140 << 20) * scale))]
    sizes += [rng.randint(1 << 20, 16 << 20) for _ in range(n_medium)]
    sizes += [rng.randint(1 << 10, 64 << 10) for _ in range(n_small)]
    rng.shuffle(sizes)
    written = []
    for i, size in enumerate(sizes):
        rel = f"{rng.choice(folders)}/file{i:04d}.bin"
        path = os.path.join(top, "game", rel)
        if written and size <= 64 << 10 and rng.random() < 0.02:
            w.copy_file(os.path.join(top, "game", rng.choice(written)), path)
        else:
            w.new_file(path, size)
            written.append(rel)
        made.setdefault("game", []).append(rel)


def make_builds(top, scale, seed, only=None):
    w = Writer(seed)
    rng = w.rng
    made = {}

    def put(name, rel, size):
        path = os.path.join(top, name, rel)
        w.new_file(path, size)
        made.setdefault(name, []).append(rel)

    if only == "game":
        make_game(w, top, scale, seed, made)
        put("game", "Game.exe", 1024)
        return made
    if only == "many":
        for i in range(max(2, round(100000 * scale))):
            put("many", data_path(i), log_uniform(rng, 64, 4096))
        put("many", "Game.exe", 1024)
        return made

    for i in range(max(1, round(20000 * scale))):
        put("small", data_path(i), log_uniform(rng, 256, 65536))
    for i in range(8):
        put("large", f"paks/archive{i}.pak", max(1 << 20, round((256 << 20) * scale)))
    # Half the bytes in as many files: the same number of downloads at once.
    for i in range(8):
        put("large_half", f"paks/archive{i}.pak", max(1 << 19, round((128 << 20) * scale)))

    n_small, n_medium, n_large = max(1, round(3600 * scale)), max(1, round(40 * scale)), 4
    originals = []
    for i in range(n_small + n_medium + n_large):
        rel = data_path(i)
        if originals and rng.random() < 0.25:
            w.copy_file(os.path.join(top, "mixed", rng.choice(originals)),
                        os.path.join(top, "mixed", rel))
            made["mixed"].append(rel)
            continue
        if i < n_small:
            size = log_uniform(rng, 256, 65536)
        elif i < n_small + n_medium:
            size = log_uniform(rng, 1 << 20, 16 << 20)
        else:
            size = max(1 << 20, round((64 << 20) * scale))
        put("mixed", rel, size)
        originals.append(rel)

    for i in range(max(2, round(100000 * scale))):
        put("many", data_path(i), log_uniform(rng, 64, 4096))
    make_game(w, top, scale, seed, made)

    for name in ("small", "large", "large_half", "mixed", "game", "many"):
        put(name, "Game.exe", 1024)  # every game build names its program
    for name, whole in (("many_half", "many"),):
        for rel in made[whole][: len(made[whole]) // 2] + ["Game.exe"]:
            path = os.path.join(top, name, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.link(os.path.join(top, whole, rel), path)
    return made


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            h.update(block)
    return h.hexdigest()


def publish(top, root):
    for name in NAMES:
        folder = os.path.join(top, name)
        if not os.path.isdir(folder):
            continue
        files = []
        for dirpath, dirs, names in os.walk(folder):
            dirs.sort()
            for n in sorted(names):
                path = os.path.join(dirpath, n)
                digest = sha256_file(path)
                blob = os.path.join(root, "blobs", digest[:2], digest)
                if not os.path.exists(blob):
                    os.makedirs(os.path.dirname(blob), exist_ok=True)
                    os.link(path, blob)
                files.append({"p": os.path.relpath(path, folder).replace(os.sep, "/"),
                              "s": os.path.getsize(path), "h": digest})
        os.makedirs(os.path.join(root, "manifests"), exist_ok=True)
        with open(os.path.join(root, "manifests", name + ".json"), "w") as f:
            json.dump({"version": "bench-" + name, "exe": "Game.exe", "files": files}, f,
                      separators=(",", ":"))
    os.makedirs(os.path.join(root, "channels"), exist_ok=True)
    with open(os.path.join(root, "channels", "stable.json"), "w") as f:
        json.dump({"version": "bench-small", "manifest": "manifests/small.json"}, f)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    b = sub.add_parser("builds")
    b.add_argument("dir")
    b.add_argument("--scale", type=float, default=1.0)
    b.add_argument("--seed", type=int, default=20240601)
    b.add_argument("--only", choices=["game", "many"], help="make only this build (for profiling)")
    p = sub.add_parser("publish")
    p.add_argument("dir")
    p.add_argument("root")
    args = ap.parse_args()
    os.umask(0o022)  # nginx workers run as nobody
    if args.cmd == "builds":
        make_builds(args.dir, args.scale, args.seed, args.only)
    else:
        publish(args.dir, args.root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
