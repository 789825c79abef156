#!/usr/bin/env python3
"""Writes sample builds straight into an update server's layout.

    gen.py ROOT [--scale S] [--seed N]

ROOT/blobs/xx/DIGEST holds each distinct content once, ROOT/manifests/NAME.json
the manifest of each build, ROOT/channels/stable.json names the small build.
Contents come from a random pool so that generating 2 GB takes seconds; every
file still differs from every other one unless it is meant as a duplicate.
Prints one JSON line per build: name, manifest, files, bytes, blobs, blob_bytes.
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


class Writer:
    def __init__(self, root, seed):
        self.root = root
        self.rng = random.Random(seed)
        self.pool = b"".join(self.rng.randbytes(CHUNK) for _ in range(POOL_SIZE // CHUNK))
        self.serial = 0
        os.makedirs(os.path.join(root, "blobs"), exist_ok=True)

    def _pieces(self, size):
        """The bytes of a new unique content, in pieces of at most CHUNK."""
        self.serial += 1
        stamp = self.serial.to_bytes(8, "little")
        left, k = size, 0
        while left > 0:
            n = min(left, CHUNK)
            start = (self.serial * 104729 + k * 7919) % (POOL_SIZE - CHUNK)
            head = (stamp + k.to_bytes(8, "little"))[:n]
            yield head + self.pool[start + len(head):start + n]
            left -= n
            k += 1

    def new_blob(self, size):
        """Stores a new content of the given size; answers its digest."""
        h = hashlib.sha256()
        tmp = os.path.join(self.root, "blobs", "incoming.tmp")
        with open(tmp, "wb") as f:
            for piece in self._pieces(size):
                h.update(piece)
                f.write(piece)
        digest = h.hexdigest()
        folder = os.path.join(self.root, "blobs", digest[:2])
        os.makedirs(folder, exist_ok=True)
        os.replace(tmp, os.path.join(folder, digest))
        return digest


def log_uniform(rng, low, high):
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


def small_path(i):
    # About 50 files per folder, 20 folders per group: a game's data tree.
    return f"data/g{i // 1000:03d}/d{(i // 50) % 20:02d}/f{i:06d}.dat"


def build_small(w, scale):
    n = max(1, round(20000 * scale))
    return [(small_path(i), w.new_blob(log_uniform(w.rng, 256, 65536))) for i in range(n)]


def build_large(w, scale):
    size = max(1 << 20, round((256 << 20) * scale))
    return [(f"paks/archive{i}.pak", w.new_blob(size)) for i in range(8)]


def build_mixed(w, scale):
    """Small, medium and large files; a quarter of the entries repeat an
    earlier content under another path."""
    entries, made = [], []
    n_small = max(1, round(3600 * scale))
    n_medium = max(1, round(40 * scale))
    n_large = 4
    for i in range(n_small + n_medium + n_large):
        if made and w.rng.random() < 0.25:
            digest = w.rng.choice(made)
        else:
            if i < n_small:
                size = log_uniform(w.rng, 256, 65536)
            elif i < n_small + n_medium:
                size = log_uniform(w.rng, 1 << 20, 16 << 20)
            else:
                size = max(1 << 20, round((64 << 20) * scale))
            digest = w.new_blob(size)
            made.append(digest)
        entries.append((f"mixed/{small_path(i)}", digest))
    return entries


def build_many(w, scale):
    n = max(2, round(100000 * scale))
    return [(small_path(i), w.new_blob(log_uniform(w.rng, 64, 4096))) for i in range(n)]


def write_manifest(root, name, entries):
    files = []
    for p, digest in entries:
        size = os.path.getsize(os.path.join(root, "blobs", digest[:2], digest))
        files.append({"p": p, "s": size, "h": digest})
    doc = {"version": "bench-" + name, "exe": "", "files": files}
    rel = f"manifests/{name}.json"
    os.makedirs(os.path.join(root, "manifests"), exist_ok=True)
    with open(os.path.join(root, rel), "w") as f:
        json.dump(doc, f, separators=(",", ":"))
    distinct = {}
    for e in files:
        distinct[e["h"]] = e["s"]
    print(json.dumps({"name": name, "manifest": rel, "files": len(files),
                      "bytes": sum(e["s"] for e in files), "blobs": len(distinct),
                      "blob_bytes": sum(distinct.values())}), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--seed", type=int, default=20240601)
    args = ap.parse_args()
    os.umask(0o022)  # nginx workers run as nobody
    w = Writer(args.root, args.seed)

    builds = [("small", build_small), ("large", build_large), ("mixed", build_mixed),
              ("many", build_many)]
    made = {}
    for name, fn in builds:
        made[name] = fn(w, args.scale)
        write_manifest(args.root, name, made[name])
    # The first halves, to see whether memory grows with the build.
    write_manifest(args.root, "large_half", made["large"][:4])
    write_manifest(args.root, "many_half", made["many"][: len(made["many"]) // 2])

    os.makedirs(os.path.join(args.root, "channels"), exist_ok=True)
    with open(os.path.join(args.root, "channels", "stable.json"), "w") as f:
        json.dump({"version": "bench-small", "manifest": "manifests/small.json"}, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
