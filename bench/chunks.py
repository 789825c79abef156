#!/usr/bin/env python3
"""Bytes fetched and time taken by installs and updates with chunks, against
today's whole files.

    python3 bench/chunks.py --cli BUILD/quillmarsh-cli \\
        --publish BUILD/tools/quillmarsh-publish [--scale 1] [--reps 1] [--out FILE]

Generates a game-shaped pair of builds, publishes each twice (with chunks and
with --no-chunks), serves them with nginx on 127.0.0.1 and runs
`quillmarsh-cli call sync_item` for a fresh install of the first build and an
update to the second; nginx's log gives the bytes each run fetched. The same
runs go again through a 100 Mbit/s link. Everything runs in a network
namespace of its own (the script starts itself again under `unshare -n`, as
root), so the link, shaped with tc on that namespace's loopback, slows
nothing else on the machine.

The builds:
  paks/world.pak  compressible archive members (text, image rows, audio
                  samples), 96 MiB at scale 1; the update inserts two members
                  near the start, deletes one, changes three in place and
                  appends one
  paks/music.pak  32 MiB of incompressible (already packed) members; the
                  update replaces one member
  data/           300 small files of 1 to 64 KiB, both kinds; 10 change
  Game.exe        changes
"""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MiB = 1 << 20
WORDS = ("spawn entity door lamp fog harbour quay rope gull tide reed marsh lantern crate "
         "barrel ledger coin mist bell path stone pier net boat oar sail mast hull keel "
         "state idle walk run talk quest item reward flag true false none north south").split()


# --- the builds ---------------------------------------------------------------
def text_member(rng, n):
    out, size = [], 0
    while size < n:
        line = "%s %d %s\n" % (rng.choice(WORDS), rng.randrange(100000),
                               " ".join(rng.choices(WORDS, k=8)))
        out.append(line)
        size += len(line)
    return "".join(out).encode()[:n]


def image_member(rng, n, rows=[]):
    if not rows:
        base = bytes(range(256)) * 4
        rows.extend(base[i:i + 1024] for i in range(256))
    out = bytearray()
    while len(out) < n:
        row = bytearray(rows[rng.randrange(256)])
        # Pixels of noise in every row: raw images compress to about a third.
        at = rng.randrange(1024 - 320)
        row[at:at + 320] = rng.randbytes(320)
        out += row
    return bytes(out[:n])


def audio_member(rng, n, periods=[]):
    if not periods:
        import math
        for k in range(64):
            length = 80 + k
            periods.append(b"".join(
                int(12000 * math.sin(2 * math.pi * i / length) + (i * 7 + k) % 5).to_bytes(
                    2, "little", signed=True) for i in range(length)))
    out = bytearray()
    while len(out) < n:
        out += periods[rng.randrange(64)] * rng.randrange(4, 40)
        out += rng.randbytes(rng.randrange(200, 2000))  # a noisy passage
    return bytes(out[:n])


def packed_member(rng, n):
    return rng.randbytes(n)


def archive(members):
    """A pak: each member behind a small header naming it."""
    out = bytearray()
    for name, data in members:
        out += b"MEMB" + len(name).to_bytes(2, "little") + name.encode() + len(data).to_bytes(
            8, "little")
        out += data
    return bytes(out)


def world_members(rng, total):
    kinds = (text_member, image_member, audio_member)
    members, size, i = [], 0, 0
    while size < total:
        n = rng.randint(64 << 10, 4 * MiB)
        members.append(("world/m%04d" % i, rng.choice(kinds)(rng, n)))
        size += n
        i += 1
    return members


def change_in_place(rng, data):
    data = bytearray(data)
    for _ in range(3):
        at = rng.randrange(len(data) - 4096)
        data[at:at + 4096] = rng.randbytes(4096)
    return bytes(data)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_pair(top, scale, seed):
    rng = random.Random(seed)
    world = world_members(rng, int(96 * MiB * scale))
    music = [("music/t%03d" % i, packed_member(rng, 2 * MiB)) for i in range(max(2, int(16 * scale)))]
    small = []
    for i in range(300):
        n = rng.randint(1 << 10, 64 << 10)
        small.append(text_member(rng, n) if i % 2 else packed_member(rng, n))
    exe = packed_member(rng, 1024)

    def lay(folder, world, music, small, exe):
        write(os.path.join(folder, "paks/world.pak"), archive(world))
        write(os.path.join(folder, "paks/music.pak"), archive(music))
        for i, data in enumerate(small):
            write(os.path.join(folder, "data/d%02d/f%03d.dat" % (i % 12, i)), data)
        write(os.path.join(folder, "Game.exe"), exe)

    lay(os.path.join(top, "v1"), world, music, small, exe)
    w2 = list(world)
    w2.insert(1, ("world/new0", text_member(rng, 300 << 10)))
    w2.insert(2, ("world/new1", image_member(rng, 700 << 10)))
    del w2[len(w2) // 2]
    for k in (len(w2) // 4, len(w2) // 3, 3 * len(w2) // 4):
        w2[k] = (w2[k][0], change_in_place(rng, w2[k][1]))
    w2.append(("world/last", audio_member(rng, MiB)))
    m2 = list(music)
    m2[len(m2) // 2] = (m2[len(m2) // 2][0], packed_member(rng, 2 * MiB))
    s2 = list(small)
    for i in rng.sample(range(len(s2)), 10):
        s2[i] = text_member(rng, len(s2[i])) if i % 2 else packed_member(rng, len(s2[i]))
    lay(os.path.join(top, "v2"), w2, m2, s2, packed_member(rng, 1024))


# --- serving and running ------------------------------------------------------
NGINX = """daemon off;
master_process on;
worker_processes 2;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  log_format bytes '$uri $status $body_bytes_sent';
  access_log {work}/access.log bytes;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 90s;
  default_type application/octet-stream;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {root};
    location / {{ }}
  }}
}}
"""


class Server:
    def __init__(self, work, root, port):
        self.work, self.port = work, port
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX.format(work=work, port=port, root=root))
        self.log = os.path.join(work, "access.log")
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", work])
        for _ in range(100):  # bounded: up to 10 s for nginx to listen
            if subprocess.run(["curl", "-s", "-o", "/dev/null", "http://127.0.0.1:%d/" % port]).returncode == 0:
                return
            time.sleep(0.1)
        raise SystemExit("nginx did not start")

    def mark(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def since(self, mark):
        """(bytes, requests by kind) served since mark."""
        with open(self.log) as f:
            f.seek(mark)
            lines = f.read().splitlines()
        total, kinds = 0, {}
        for line in lines:
            uri, status, sent = line.split()
            total += int(sent)
            kind = uri.split("/")[2] if uri.count("/") > 2 else uri
            kinds[kind] = kinds.get(kind, 0) + 1
        return total, kinds

    def stop(self):
        self.proc.send_signal(signal.SIGQUIT)
        self.proc.wait(timeout=30)


def env_for(home, url):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data",
                "QUILLMARSH_UPDATE_URL": url, "NO_PROXY": "127.0.0.1"})
    return env


def sync(cli, home, url, manifest):
    """Seconds, CPU seconds and peak resident MiB of one sync_item (GNU time's
    figures: a child forked from Python would report Python's size)."""
    args = json.dumps({"item": "", "manifest": manifest, "repair": False})
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", cli, "call", "sync_item", args],
                       env=env_for(home, url), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=3600)
    took = time.monotonic() - start
    last = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else ""
    if r.returncode != 0 or last != '{"ok":null}':
        raise SystemExit("sync_item failed: " + last + r.stderr)
    user, system, rss = r.stderr.strip().splitlines()[-1].split()
    return took, float(user) + float(system), int(rss) / 1024


def fresh_home(work, cli, url, tag):
    home = os.path.join(work, "home-" + tag)
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(os.path.join(work, "install-" + tag), ignore_errors=True)
    os.makedirs(home)
    subprocess.run([cli, "call", "set_install_dir",
                    json.dumps({"path": os.path.join(work, "install-" + tag)})],
                   env=env_for(home, url), check=True, capture_output=True, timeout=60)
    return home


def publish(tool, folder, root, version, chunks, cores):
    # On a few of the cores this run was given: zstd -19 is the publisher's
    # cost, and cores outside them may be another benchmark's.
    mine = sorted(os.sched_getaffinity(0))[:cores]
    cmd = ["taskset", "-c", ",".join(map(str, mine)), tool, "build", folder, "-r", root, "-v", version, "--exe", "Game.exe"]
    if not chunks:
        cmd.append("--no-chunks")
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=7200)
    if r.returncode != 0:
        raise SystemExit("publish failed: " + r.stderr)
    return r.stdout.strip().splitlines()[-1], r.stderr.strip()


def manifest_of(root, path):
    with open(os.path.join(root, path)) as f:
        return json.load(f)


def distinct_bytes(files):
    seen = {}
    for e in files:
        seen.setdefault(e["h"], e["s"])
    return sum(seen.values())


def changed_bytes(old, new):
    have = {e["h"] for e in old}
    return distinct_bytes([e for e in new if e["h"] not in have])


def set_link(rate):
    subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], capture_output=True)
    if rate:
        subprocess.run(["tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate,
                        "burst", "256kb", "latency", "100ms"], check=True)


def curl_all(work, url, files):
    listing = os.path.join(work, "curl.list")
    out = os.path.join(work, "curl-out")
    shutil.rmtree(out, ignore_errors=True)
    seen = set()
    with open(listing, "w") as f:
        for e in files:
            if e["h"] in seen:
                continue
            seen.add(e["h"])
            f.write('url = "%s/blobs/%s/%s"\noutput = "%s/%s"\n' % (url, e["h"][:2], e["h"], out, e["h"]))
    start = time.monotonic()
    subprocess.run(["curl", "-s", "--parallel", "--parallel-max", "8", "--create-dirs", "-K", listing],
                   check=True, timeout=3600, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--publish", required=True)
    p.add_argument("--scale", type=float, default=1.0)
    p.add_argument("--reps", type=int, default=1)
    p.add_argument("--seed", type=int, default=25)
    p.add_argument("--cores", type=int, default=4, help="cores the publisher compresses on")
    p.add_argument("--rate", default="100mbit")
    p.add_argument("--work", default="")
    p.add_argument("--out", default="")
    p.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    a = p.parse_args()
    if not a.in_namespace:
        # Our own loopback: the shaped link touches nothing else on the machine.
        cmd = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
               sys.executable, os.path.abspath(__file__), "--in-namespace"] + sys.argv[1:]
        sys.exit(subprocess.call(cmd))

    a.cli, a.publish = os.path.abspath(a.cli), os.path.abspath(a.publish)
    work = a.work or tempfile.mkdtemp(prefix="qm-chunks.", dir="/var/tmp")
    for old in ("builds", "srv", "srv-chunks", "srv-whole"):  # a kept folder of an earlier run
        shutil.rmtree(os.path.join(work, old), ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)  # nginx's workers read the trees as another user
    report = []
    server = None
    try:
        t0 = time.monotonic()
        make_pair(os.path.join(work, "builds"), a.scale, a.seed)
        print("builds made in %.1f s" % (time.monotonic() - t0), file=sys.stderr)
        roots = {"chunks": os.path.join(work, "srv-chunks"), "whole": os.path.join(work, "srv-whole")}
        manifests = {}
        for kind, root in roots.items():
            for v in ("1", "2"):
                t0 = time.monotonic()
                path, said = publish(a.publish, os.path.join(work, "builds", "v" + v), root, v,
                                     kind == "chunks", a.cores)
                manifests[kind, v] = path
                print("published v%s %s in %.1f s: %s" % (v, kind, time.monotonic() - t0, said),
                      file=sys.stderr)
        # One server for both trees; the cache warm before any run.
        srv = os.path.join(work, "srv")
        os.makedirs(srv, exist_ok=True)
        for kind, root in roots.items():
            if not os.path.exists(os.path.join(srv, kind)):
                os.symlink(root, os.path.join(srv, kind))
        subprocess.run(["cat"] + [os.path.join(d, f) for r in roots.values()
                                  for d, _, fs in os.walk(r) for f in fs],
                       stdout=subprocess.DEVNULL, check=True)
        port = 18000 + os.getpid() % 1000
        server = Server(work, srv, port)
        base = "http://127.0.0.1:%d/" % port
        m1 = manifest_of(roots["whole"], manifests["whole", "1"])["files"]
        m2 = manifest_of(roots["whole"], manifests["whole", "2"])["files"]
        raw1, upd_whole = distinct_bytes(m1), changed_bytes(m1, m2)

        # world.pak's chunks, to tell the compressible part of a fresh install.
        world_chunks = set()
        for e in manifest_of(roots["chunks"], manifests["chunks", "1"])["files"]:
            if e["p"] == "paks/world.pak":
                world_size = e["s"]
                with open(os.path.join(roots["chunks"], "indexes", e["c"][:2], e["c"])) as f:
                    world_chunks = {c[1] for c in json.load(f)["chunks"]}
                world_index = e["c"]

        rows = {}
        for link in ("", a.rate):
            set_link(link)
            where = "loopback" if not link else link
            for kind in ("chunks", "whole"):
                url = base + kind
                times, cpu, peaks, fetched = {"fresh": [], "update": []}, {"fresh": [], "update": []}, [0], {}

                def step(name, version):
                    mark = server.mark()
                    took, used, rss = sync(a.cli, home, url, manifests[kind, version])
                    times[name].append(took)
                    cpu[name].append(used)
                    peaks.append(rss)
                    fetched[name] = server.since(mark)
                    return mark

                for rep in range(a.reps):
                    home = fresh_home(work, a.cli, url, kind)
                    mark = step("fresh", "1")
                    if kind == "chunks" and rep == 0 and not link:
                        with open(server.log) as f:
                            f.seek(mark)
                            world_bytes = 0
                            for line in f.read().splitlines():
                                uri, _, sent = line.split()
                                name = uri.rsplit("/", 1)[-1]
                                if name in world_chunks or name == world_index:
                                    world_bytes += int(sent)
                    step("update", "2")
                rows[where, kind] = (median(times["fresh"]), *fetched["fresh"],
                                     median(times["update"]), *fetched["update"])
                rows[where, kind, "rss"] = max(peaks)
                rows[where, kind, "cpu"] = {k: median(v) for k, v in cpu.items()}
            if not link:
                rows[where, "curl"] = median([curl_all(work, base + "whole", m1) for _ in range(a.reps)])
        set_link("")

        lo, lim = "loopback", a.rate
        report.append("Game-shaped pair at scale %g: the first build %.1f MiB, the update changes "
                      "files of %.1f MiB (what a launcher without chunks fetches)."
                      % (a.scale, raw1 / MiB, upd_whole / MiB))
        report.append("")
        report.append("| link | run | tool | seconds | MiB fetched | share of whole-file bytes | requests |")
        report.append("|---|---|---|---|---|---|---|")
        for where in (lo, lim):
            for kind in ("chunks", "whole"):
                ft, fb, fk, ut, ub, uk = rows[where, kind]
                report.append("| %s | fresh install | %s | %.2f | %.1f | %.3f | %s |" % (
                    where, kind, ft, fb / MiB, fb / raw1, fk))
                report.append("| %s | update | %s | %.2f | %.1f | %.3f | %s |" % (
                    where, kind, ut, ub / MiB, ub / upd_whole, uk))
            if where == lo:
                report.append("| %s | fresh install | curl --parallel-max 8, whole blobs | %.2f | %.1f | 1.000 | |"
                              % (where, rows[lo, "curl"], raw1 / MiB))
        report.append("")
        report.append("Peak resident memory of a sync_item on loopback: %.1f MiB with chunks, "
                      "%.1f MiB with whole files." % (rows[lo, "chunks", "rss"], rows[lo, "whole", "rss"]))
        report.append("CPU seconds (user + system, median) on loopback: fresh install %.2f with "
                      "chunks, %.2f with whole files; update %.2f with chunks, %.2f with whole files."
                      % (rows[lo, "chunks", "cpu"]["fresh"], rows[lo, "whole", "cpu"]["fresh"],
                         rows[lo, "chunks", "cpu"]["update"], rows[lo, "whole", "cpu"]["update"]))
        report.append("")
        goals = [
            ("update: bytes fetched / whole-file bytes", rows[lo, "chunks"][4] / upd_whole, "<= 0.15"),
            ("fresh install, compressible world.pak: bytes fetched / raw", world_bytes / world_size, "<= 0.5"),
            ("fresh install on loopback: time / curl's", rows[lo, "chunks"][0] / rows[lo, "curl"], "<= 1.25"),
            ("update through %s: time / whole files' time" % lim,
             rows[lim, "chunks"][3] / rows[lim, "whole"][3], "<= 0.25"),
        ]
        report.append("| goal | measured | target |")
        report.append("|---|---|---|")
        for name, value, target in goals:
            report.append("| %s | %.3f | %s |" % (name, value, target))
        text = "\n".join(report) + "\n"
        print(text)
        if a.out:
            with open(a.out, "w") as f:
                f.write(text)
    finally:
        set_link("")
        if server:
            server.stop()
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
