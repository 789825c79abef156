#!/usr/bin/env python3
"""Measures the sync engine against plain tools on one machine, in one run.

    bench.py --work DIR --cli PATH --statloop PATH --hashloop PATH [--scale S] [--reps N]

DIR is an empty folder on the disk to measure; everything is written below it.
run.sh builds the programs and calls this; see README.md for what is compared.
"""

import argparse
import json
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
MiB = 1 << 20
RUN_TIMEOUT = 1800  # seconds for any one measured command


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def load1():
    return os.getloadavg()[0]


def run(cmd, env=None, cwd=None, stdout_path=None, timeout=RUN_TIMEOUT):
    """Runs cmd; answers wall seconds, peak resident memory (KiB) and exit code.
    GNU time reads the peak: Linux carries it across exec, so a child forked
    from this Python would report Python's own size."""
    fd, rss_file = tempfile.mkstemp(prefix="rss-")
    os.close(fd)
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    err = open(stdout_path + ".err", "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M %U %S", "-o", rss_file] + cmd, env=env, cwd=cwd,
                            stdout=out, stderr=err)
    # A blocking wait, with a timer for the time-out: Popen.wait(timeout=...)
    # polls with sleeps of up to 50 ms, which would round every figure up.
    killer = threading.Timer(timeout, proc.kill)
    killer.start()
    proc.wait()
    wall = time.perf_counter() - start
    killer.cancel()
    if stdout_path:
        out.close()
        err.close()
    with open(rss_file) as f:
        text = f.read().split()
    os.unlink(rss_file)
    try:
        rss, cpu = int(text[-3]), float(text[-2]) + float(text[-1])
    except (IndexError, ValueError):
        rss, cpu = 0, 0.0
    return {"wall": wall, "rss_kib": rss, "cpu": cpu, "rc": proc.returncode}


def last_line(path):
    with open(path, "rb") as f:
        f.seek(0, 2)
        f.seek(max(0, f.tell() - 4096))
        lines = f.read().decode("utf-8", "replace").strip().splitlines()
    return lines[-1] if lines else ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx from the system, as a non-daemon child with its own config; in a
    network namespace when wrap is ["ip", "netns", "exec", NAME]."""

    # The same tree over https, once with HTTP/1.1 alone and once with HTTP/2
    # offered, with a certificate of the bench's own authority.
    TLS_SERVER = """  server {
    listen 127.0.0.1:@TLS_PORT@ ssl@HTTP2@;
    ssl_certificate @CERT@;
    ssl_certificate_key @KEY@;
    root @ROOT@;
    location / {
    }
  }
"""

    def __init__(self, work, root, wrap=(), tls=None):
        self.work, self.root, self.proc, self.port, self.wrap = work, root, None, None, list(wrap)
        self.tls = tls  # {"cert": PATH, "key": PATH}, or None for plain http alone
        self.tls_ports = {}

    def start(self):
        os.makedirs(self.work, exist_ok=True)
        with open(os.path.join(HERE, "nginx.conf.in")) as f:
            template = f.read()
        for _ in range(5):  # the free port may be taken before nginx binds it
            # A namespace of our own has every port free.
            self.port = 8080 if self.wrap else free_port()
            tls = ""
            if self.tls:
                self.tls_ports = {"http/1.1": 8443 if self.wrap else free_port(),
                                  "h2": 8444 if self.wrap else free_port()}
                for kind, port in self.tls_ports.items():
                    tls += (self.TLS_SERVER.replace("@TLS_PORT@", str(port))
                            .replace("@HTTP2@", " http2" if kind == "h2" else "")
                            .replace("@CERT@", self.tls["cert"]).replace("@KEY@", self.tls["key"]))
            conf = os.path.join(self.work, "nginx.conf")
            with open(conf, "w") as f:
                f.write(template.replace("@TLS@", tls).replace("@WORK@", self.work)
                        .replace("@ROOT@", self.root).replace("@PORT@", str(self.port)))
            self.proc = subprocess.Popen(
                self.wrap + ["nginx", "-p", self.work, "-c", conf, "-e", os.path.join(self.work, "error.log")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self._wait_ready():
                return self.url()
            self.stop()
        raise SystemExit("nginx did not start; see " + os.path.join(self.work, "error.log"))

    def _wait_ready(self):
        for _ in range(100):
            if self.proc.poll() is not None:
                return False
            if self.wrap:
                r = subprocess.run(self.wrap + ["curl", "-sf", "-o", "/dev/null", "--max-time", "2",
                                                self.url() + "/channels/stable.json"])
                if r.returncode == 0:
                    return True
            else:
                try:
                    with urllib.request.urlopen(self.url() + "/channels/stable.json", timeout=2) as r:
                        if r.status == 200:
                            return True
                except OSError:
                    pass
            time.sleep(0.05)
        return False

    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def tls_url(self, kind):
        return f"https://127.0.0.1:{self.tls_ports[kind]}"

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGQUIT)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.proc = None


class Link:
    """A link of a fixed rate: a network namespace of our own whose loopback
    sends through a token bucket, with the server and the clients inside it.
    The traffic never leaves the machine's loopback."""

    def __init__(self, rate):
        self.rate = rate  # as tc writes it: "100mbit", "1gbit"
        self.name = f"qm-bench-{os.getpid()}-{rate}"
        self.wrap = ["ip", "netns", "exec", self.name]

    def __enter__(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        try:
            subprocess.run(self.wrap + ["ip", "link", "set", "lo", "up"], check=True)
            # Loopback's 64 KiB packets need a bucket of a few of them.
            subprocess.run(self.wrap + ["tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate",
                                        self.rate, "burst", "256kb", "latency", "50ms"], check=True)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        subprocess.run(["ip", "netns", "del", self.name])

    @staticmethod
    def available():
        probe = Link("10mbit")
        probe.name = f"qm-bench-{os.getpid()}-probe"
        probe.wrap = ["ip", "netns", "exec", probe.name]
        try:
            with probe:
                return True
        except (OSError, subprocess.CalledProcessError):
            return False


def clean_env(extra):
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env["NO_PROXY"] = "127.0.0.1"
    env.update(extra)
    return env


class Bench:
    def __init__(self, args):
        self.a = args
        self.work = os.path.abspath(args.work)
        self.server = os.path.abspath(args.server) if args.server else os.path.join(self.work, "server")
        self.builds = {}
        self.results = []  # rows for the report
        self.notes = []
        self.wrap = []  # the command prefix that puts a client on the link being measured
        # Tools measured in another way than their plain key says ("engine@h2"):
        # {"url", "cli", "args" (added to a peer's command), "label"}.
        self.variants = {}

    # --- data -------------------------------------------------------------
    def generate(self):
        names = ["small", "large", "mixed", "game", "many", "large_half", "many_half"]
        stamp = os.path.join(self.server, "bench-scale.txt")
        try:
            with open(stamp) as f:
                made_at = f.read().strip()
        except OSError:
            made_at = ""
        wanted_stamp = f"{self.a.scale} with game"  # a tree made before the game build is remade
        if made_at != wanted_stamp:
            if not made_at and os.path.isdir(self.server) and os.listdir(self.server):
                raise SystemExit(f"{self.server} holds something else than a tree made here")
            shutil.rmtree(self.server, ignore_errors=True)
            t = time.perf_counter()
            folders = os.path.join(self.work, "builds")
            log(f"generating builds (scale {self.a.scale}) ...")
            subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), "builds", folders,
                            "--scale", str(self.a.scale)], check=True, timeout=RUN_TIMEOUT)
            if self.a.publish:
                log("publishing them with " + self.a.publish)
                for n in names:
                    subprocess.run([self.a.publish, "build", os.path.join(folders, n), "-r",
                                    self.server, "-v", "bench-" + n, "--exe", "Game.exe", "--manifest",
                                    f"manifests/{n}.json"], check=True, stdout=subprocess.DEVNULL,
                                   timeout=RUN_TIMEOUT)
                subprocess.run([self.a.publish, "game", "-r", self.server, "manifests/small.json"],
                               check=True, timeout=RUN_TIMEOUT)
            else:
                log("publishing them with gen.py")
                subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), "publish", folders,
                                self.server], check=True, timeout=RUN_TIMEOUT)
            shutil.rmtree(folders)
            with open(stamp, "w") as f:
                f.write(wanted_stamp)
            log(f"  done in {time.perf_counter() - t:.1f}s")
        for n in names:
            b = {"name": n, "manifest": f"manifests/{n}.json"}
            with open(os.path.join(self.server, b["manifest"])) as f:
                b["doc"] = json.load(f)
            distinct = {e["h"]: e["s"] for e in b["doc"]["files"]}
            b.update(files=len(b["doc"]["files"]), bytes=sum(e["s"] for e in b["doc"]["files"]),
                     blobs=len(distinct), blob_bytes=sum(distinct.values()))
            self.builds[n] = b
        # nginx workers run as nobody: every folder up to the tree must be open to them.
        for d in (self.work, self.server):
            os.chmod(d, 0o755)
        log(", ".join(f"{n}: {b['files']} files {b['bytes'] / MiB:.0f} MiB"
                      for n, b in self.builds.items()))

    def warm_server(self):
        """Reads every blob once so the server side is served from memory."""
        for dirpath, _, names in os.walk(os.path.join(self.server, "blobs")):
            for n in names:
                with open(os.path.join(dirpath, n), "rb") as f:
                    while f.read(8 * MiB):
                        pass

    def blob_list(self, name):
        seen = {}
        for e in self.builds[name]["doc"]["files"]:
            seen.setdefault(e["h"], e["s"])
        return list(seen.items())

    # --- the engine -------------------------------------------------------
    def engine_env(self, home):
        return clean_env({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                          "XDG_DATA_HOME": os.path.join(home, "data"),
                          "QUILLMARSH_UPDATE_URL": self.url})

    def engine_home(self, tag):
        home = os.path.join(self.work, "home-" + tag)
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        install = os.path.join(self.work, "install-" + tag, "Quillmarsh")
        r = subprocess.run([self.a.cli, "call", "set_install_dir", json.dumps({"path": install})],
                           env=self.engine_env(home), capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise SystemExit("set_install_dir failed: " + r.stdout + r.stderr)
        return home, install

    def sync_args(self, manifest, repair=False, limit=0):
        args = {"item": "", "manifest": manifest, "repair": repair}
        if limit:
            args["limit"] = limit
        return json.dumps(args)

    def engine_sync(self, home, manifest, repair=False, cli=None):
        out = os.path.join(self.work, "engine.out")
        r = run(self.wrap + [cli or self.a.cli, "call", "sync_item", self.sync_args(manifest, repair)],
                env=self.engine_env(home), stdout_path=out)
        r["answer"] = last_line(out)
        r["ok"] = r["rc"] == 0 and r["answer"] == '{"ok":null}'
        return r

    def verify_install(self, install, name):
        """Every file in place with its size: a cheap check that the run did its job."""
        bad = 0
        for e in self.builds[name]["doc"]["files"]:
            try:
                if os.stat(os.path.join(install, e["p"])).st_size != e["s"]:
                    bad += 1
            except OSError:
                bad += 1
        return bad

    # --- the peers --------------------------------------------------------
    def peer_curl(self, name, out):
        cfg = os.path.join(self.work, f"curl-{name}.cfg")
        with open(cfg, "w") as f:
            for h, _ in self.blob_list(name):
                f.write(f'url = "{self.url}/blobs/{h[:2]}/{h}"\noutput = "{out}/blobs/{h[:2]}/{h}"\n')
        return [["curl", "--parallel", "--parallel-max", "8", "--create-dirs", "--fail",
                 "--silent", "--show-error", "--no-progress-meter", "-K", cfg]]

    def peer_wget2(self, name, out):
        lst = os.path.join(self.work, f"wget2-{name}.txt")
        with open(lst, "w") as f:
            for h, _ in self.blob_list(name):
                f.write(f"{self.url}/blobs/{h[:2]}/{h}\n")
        return [["wget2", "--quiet", "--no-config", "--max-threads=8", "--force-directories",
                 "--no-host-directories", "--no-hsts", "--no-hpkp", "--no-tcp-fastopen",
                 "--directory-prefix", out, "--input-file", lst]]

    def peer_aria2(self, name, out):
        lst = os.path.join(self.work, f"aria2-{name}.txt")
        sums = os.path.join(self.work, f"sums-{name}.txt")
        with open(lst, "w") as f, open(sums, "w") as s:
            for h, _ in self.blob_list(name):
                f.write(f"{self.url}/blobs/{h[:2]}/{h}\n  out=blobs/{h[:2]}/{h}\n")
                s.write(f"{h}  blobs/{h[:2]}/{h}\n")
        return [["aria2c", "--quiet", "-j8", "--no-conf", "--auto-file-renaming=false",
                 "--allow-overwrite=true", "--dir", out, "--input-file", lst],
                ["sha256sum", "--quiet", "--strict", "--check", sums]]

    def run_peer(self, commands, out, home):
        os.makedirs(out, exist_ok=True)
        env = clean_env({"HOME": home})
        total = {"wall": 0.0, "rss_kib": 0, "cpu": 0.0, "rc": 0}
        for cmd in commands:
            r = run(self.wrap + cmd, env=env, cwd=out, stdout_path=os.path.join(self.work, "peer.out"))
            total["wall"] += r["wall"]
            total["cpu"] += r["cpu"]
            total["rss_kib"] = max(total["rss_kib"], r["rss_kib"])
            if r["rc"] != 0:
                total["rc"] = r["rc"]
                total["answer"] = f"{cmd[0]} exit {r['rc']}: " + last_line(
                    os.path.join(self.work, "peer.out.err"))
                break
        total["ok"] = total["rc"] == 0
        return total

    # --- measurements -----------------------------------------------------
    def settle(self):
        os.sync()  # the previous run's writes must not be flushed during the next
        time.sleep(0.5)

    def record(self, group, tool, runs, unit_bytes, note=""):
        ok = [r for r in runs if r.get("ok")]
        row = {"group": group, "tool": tool, "runs": [round(r["wall"], 3) for r in runs],
               "ok": len(ok) == len(runs), "bytes": unit_bytes, "note": note,
               "rss_kib": max((r["rss_kib"] for r in runs), default=0),
               "errors": sorted({r.get("answer", "")[:300] for r in runs if not r.get("ok")})}
        row["median"] = statistics.median(r["wall"] for r in runs) if runs else None
        row["cpu"] = statistics.median(r.get("cpu", 0.0) for r in runs) if runs else None
        self.results.append(row)
        state = "ok" if row["ok"] else "FAILED " + "; ".join(row["errors"])
        log(f"  {group:10s} {tool:22s} median {row['median']:.3f}s cpu {row['cpu']:.2f}s runs {row['runs']} "
            f"rss {row['rss_kib'] / 1024:.1f} MiB {state}")
        return row

    def wait_quiet(self):
        limit, wait = self.a.quiet_load, self.a.quiet_wait
        deadline = time.monotonic() + wait
        while limit > 0 and load1() > limit and time.monotonic() < deadline:
            time.sleep(5)
        return load1()

    def install_group(self, name, peers, where="", refs=("curl", "wget2")):
        """Fresh installs of one build by the engine and by each peer, in rotating order.
        A tool's key before "@" says which it is; self.variants[key] how it runs."""
        b = self.builds[name]
        group = f"install {name}" + (f" over {where}" if where else "")
        log(f"{group}: {b['files']} files, {b['bytes'] / MiB:.0f} MiB "
            f"({b['blobs']} distinct contents), load {self.wait_quiet():.2f}")
        tools = (["engine"] if not any(p.startswith("engine") for p in peers) else []) + peers
        runs = {t: [] for t in tools}
        plain_url = self.url
        for rep in range(self.a.reps):
            order = tools[rep % len(tools):] + tools[:rep % len(tools)]
            for t in order:
                v = self.variants.get(t, {})
                self.url = v.get("url", plain_url)
                try:
                    runs[t].append(self.install_once(t.split("@")[0], v, name))
                finally:
                    self.url = plain_url
        rows = {t: self.record(group, self.variants.get(t, {}).get("label", LABELS.get(t)), runs[t],
                               b["bytes"] if t.startswith("engine") else b["blob_bytes"])
                for t in tools}
        ref = [rows[t]["median"] for t in refs if t in rows and rows[t]["ok"]]
        for r in rows.values():
            r["ratio"] = r["median"] / min(ref) if ref else None
        return rows

    def install_once(self, tool, variant, name):
        b = self.builds[name]
        if tool == "engine":
            home, install = self.engine_home(name)
            shutil.rmtree(os.path.dirname(install), ignore_errors=True)
            self.settle()
            r = self.engine_sync(home, b["manifest"], cli=variant.get("cli"))
            if r["ok"]:
                bad = self.verify_install(install, name)
                if bad:
                    r["ok"], r["answer"] = False, f"{bad} files missing or wrong size"
            self.last_install = (home, install)
            return r
        out = os.path.join(self.work, "peer-" + name)
        shutil.rmtree(out, ignore_errors=True)
        cmds = getattr(self, "peer_" + tool.split("+")[0])(name, out)
        cmds[0][1:1] = variant.get("args", [])
        self.settle()
        r = self.run_peer(cmds, out, os.path.join(self.work, "home-peer"))
        shutil.rmtree(out, ignore_errors=True)
        return r

    def uptodate_group(self):
        """An up-to-date check of the many-file build against a stat loop."""
        b = self.builds["many"]
        home, install = self.last_install
        lst = os.path.join(self.work, "paths-many.txt")
        with open(lst, "w") as f:
            for e in b["doc"]["files"]:
                f.write(os.path.join(install, e["p"]) + "\n")
        log(f"up-to-date check of {b['files']} files, load {self.wait_quiet():.2f}")
        eng, floor, loop_only = [], [], []
        self.engine_sync(home, b["manifest"])  # warm: both sides start with cached metadata
        run([self.a.statloop, lst])
        for _ in range(self.a.reps):
            eng.append(self.engine_sync(home, b["manifest"]))
            out = os.path.join(self.work, "stat.out")
            r = run([self.a.statloop, lst], stdout_path=out)
            r["ok"] = r["rc"] == 0
            if r["ok"]:
                loop_only.append(json.loads(last_line(out))["loop_seconds"])
            floor.append(r)
        e = self.record("up-to-date", LABELS["engine"], eng, b["bytes"])
        s = self.record("up-to-date", "stat loop (C)", floor, b["bytes"],
                        note=f"loop alone {statistics.median(loop_only):.3f}s" if loop_only else "")
        s["loop_only"] = statistics.median(loop_only) if loop_only else None
        e["ratio"], s["ratio"] = e["median"] / s["median"], 1.0
        return e, s

    def repair_group(self, name):
        """Repair of an installed build against an OpenSSL hash loop."""
        b = self.builds[name]
        home, install = self.last_install
        files = [os.path.join(install, e["p"]) for e in b["doc"]["files"]]
        log(f"repair of {b['bytes'] / MiB:.0f} MiB, load {self.wait_quiet():.2f}")
        run([self.a.hashloop] + files)  # warm cache
        eng, floor = [], []
        for _ in range(self.a.reps):
            eng.append(self.engine_sync(home, b["manifest"], repair=True))
            r = run([self.a.hashloop] + files)
            r["ok"] = r["rc"] == 0
            floor.append(r)
        e = self.record("repair " + name, LABELS["engine"] + " repair", eng, b["bytes"])
        h = self.record("repair " + name, "OpenSSL SHA-256 loop (C)", floor, b["bytes"])
        e["ratio"], h["ratio"] = e["median"] / h["median"], 1.0
        return e, h

    def memory_group(self, name):
        """Peak memory of fresh installs, to compare half a build with the whole."""
        b = self.builds[name]
        log(f"memory: install {name} ({b['files']} files, {b['bytes'] / MiB:.0f} MiB)")
        runs = []
        for _ in range(self.a.reps):
            home, install = self.engine_home(name)
            shutil.rmtree(os.path.dirname(install), ignore_errors=True)
            self.settle()
            runs.append(self.engine_sync(home, b["manifest"]))
            shutil.rmtree(os.path.dirname(install), ignore_errors=True)
        return self.record("install " + name, LABELS["engine"], runs, b["bytes"])

    # --- report -----------------------------------------------------------
    def machine(self):
        cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                    if l.startswith("model name")), "?")
        mem = next((int(l.split()[1]) // 1024 for l in open("/proc/meminfo")
                    if l.startswith("MemTotal")), 0)
        fs = subprocess.run(["df", "-T", self.work], capture_output=True, text=True).stdout
        fs = fs.splitlines()[-1].split()[1] if fs else "?"
        sha = "sha_ni" in open("/proc/cpuinfo").read()

        def ver(cmd):
            try:
                r = subprocess.run(cmd, capture_output=True, text=True, timeout=10)
                return (r.stdout + r.stderr).strip().splitlines()[0]
            except (OSError, IndexError, subprocess.TimeoutExpired):
                return "?"
        rev = subprocess.run(["git", "-C", HERE, "describe", "--always", "--dirty"],
                             capture_output=True, text=True).stdout.strip() or "?"
        return {"cpu": cpu, "cores": os.cpu_count(), "mem_mib": mem, "kernel": platform.release(),
                "revision": rev,
                "fs": fs, "sha_ni": sha, "nginx": ver(["nginx", "-v"]),
                "curl": ver(["curl", "--version"]), "wget2": ver(["wget2", "--version"]),
                "aria2c": ver(["aria2c", "--version"]),
                "sha256sum": ver(["sha256sum", "--version"])}

    def report(self, goals):
        m = self.machine()
        lines = [f"# Benchmark results (scale {self.a.scale}, median of {self.a.reps})", "",
                 f"Machine: {m['cpu']}, {m['cores']} cores, {m['mem_mib']} MiB RAM, "
                 f"Linux {m['kernel']}, {m['fs']}, SHA-NI {'yes' if m['sha_ni'] else 'no'}.",
                 f"Tools: {m['nginx']}; {m['curl']}; {m['wget2']}; {m['aria2c']}; {m['sha256sum']}.",
                 f"Source: {m['revision']} (the working tree as built; -dirty: with uncommitted changes).",
                 f"Load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}.", "",
                 "| group | tool | median s | x ref | runs s | MB/s | CPU s | peak RSS MiB | note |",
                 "|---|---|---|---|---|---|---|---|---|"]
        for r in self.results:
            mbs = r["bytes"] / 1e6 / r["median"] if r["median"] else 0
            note = r["note"] if r["ok"] else "FAILED: " + "; ".join(r["errors"])
            ratio = f"{r['ratio']:.2f}" if r.get("ratio") else ""
            lines.append(f"| {r['group']} | {r['tool']} | {r['median']:.3f} | {ratio} | "
                         f"{' '.join(f'{x:.3f}' for x in r['runs'])} | {mbs:.0f} | {r['cpu']:.2f} | "
                         f"{r['rss_kib'] / 1024:.1f} | {note} |")
        lines += ["", "| goal | measured | target | met |", "|---|---|---|---|"]
        for g in goals:
            met = "-" if g[3] is None else "yes" if g[3] else "NO"
            lines.append(f"| {g[0]} | {g[1]} | {g[2]} | {met} |")
        lines += [""] + self.notes if self.notes else []
        return "\n".join(lines) + "\n"

    def main(self):
        self.generate()
        nginx = Nginx(os.path.join(self.work, "nginx"), self.server)
        self.url = nginx.start()
        log(f"nginx on {self.url}")
        try:
            self.warm_server()
            return self.measure()
        finally:
            nginx.stop()

    def measure(self):
        goals = []
        only = set(self.a.only.split(",")) if self.a.only else None

        def want(g):
            return only is None or g in only

        def ratio_goal(label, eng, peers, limit):
            if not peers:
                return
            best = min(peers, key=lambda r: r["median"] if r["ok"] else 1e9)
            if eng["ok"] and best["ok"]:
                x = eng["median"] / best["median"]
                goals.append((label, f"{x:.2f}x {best['tool']}", f"<= {limit}x", x <= limit))
            else:
                goals.append((label, "run failed", f"<= {limit}x", False))

        peers = [p for p in ["curl", "wget2", "aria2+sha256sum"]
                 if not self.a.peers or p.split("+")[0] in self.a.peers.split(",")]
        if want("small"):
            rows = self.install_group("small", peers)
            ratio_goal("install small files", rows["engine"],
                       [rows[p] for p in ("curl", "wget2") if p in rows], 1.25)
        if want("mixed"):
            self.install_group("mixed", peers)
        if want("game"):
            rows = self.install_group("game", peers)
            ratio_goal("install game-shaped build", rows["engine"],
                       [rows[p] for p in ("curl", "wget2") if p in rows], 1.25)
            if rows["engine"]["ok"]:
                e, h = self.repair_group("game")
                x = h["median"] / e["median"] if e["ok"] and h["ok"] else 0
                goals.append(("repair throughput, game-shaped build", f"{x:.2f}x hash loop",
                              ">= 0.9x", x >= 0.9))
        if want("large") or want("repair"):
            rows = self.install_group("large", peers)
            ratio_goal("install large files", rows["engine"],
                       [rows[p] for p in ("curl", "wget2") if p in rows], 1.25)
            goals.append(("peak RSS, large install", f"{rows['engine']['rss_kib'] / 1024:.1f} MiB",
                          "<= 64 MiB", rows["engine"]["ok"] and rows["engine"]["rss_kib"] <= 64 * 1024))
            if rows["engine"]["ok"] and want("repair"):
                e, h = self.repair_group("large")
                x = h["median"] / e["median"] if e["ok"] and h["ok"] else 0
                goals.append(("repair throughput, large", f"{x:.2f}x hash loop", ">= 0.9x",
                              x >= 0.9))
            half = self.memory_group("large_half")
            self.flat_goal(goals, "large", half, rows["engine"])
        if want("many"):
            rows = self.install_group("many", [p for p in ["curl"] if p in peers])
            goals.append(("peak RSS, many-file install",
                          f"{rows['engine']['rss_kib'] / 1024:.1f} MiB", "<= 64 MiB",
                          rows["engine"]["ok"] and rows["engine"]["rss_kib"] <= 64 * 1024))
            if rows["engine"]["ok"]:
                e, s = self.uptodate_group()
                if e["ok"] and s["ok"]:
                    x = e["median"] / s["median"]
                    goals.append(("up-to-date check", f"{x:.2f}x stat loop process "
                                  f"({e['median'] / s['loop_only']:.1f}x the loop alone)",
                                  "<= 2x", x <= 2))
                else:
                    goals.append(("up-to-date check", "run failed", "<= 2x", False))
                goals.append(("peak RSS, up-to-date check", f"{e['rss_kib'] / 1024:.1f} MiB",
                              "< 48 MiB", e["ok"] and e["rss_kib"] < 48 * 1024))
            half = self.memory_group("many_half")
            self.flat_goal(goals, "many", half, rows["engine"], files=self.builds["many"]["files"])
        if want("cap"):
            self.cap_groups(goals)
        if self.a.tls_cli and want("tls"):
            rates = self.a.links.split(",") if self.a.links and Link.available() else []
            self.tls_groups(goals, rates)
        if self.a.links and want("link"):
            self.link_groups(goals, [p for p in ["curl", "aria2+sha256sum"] if p in peers])
        text = self.report(goals)
        print(text)
        if self.a.out:
            with open(self.a.out, "w") as f:
                f.write(text)
            with open(self.a.out + ".json", "w") as f:
                json.dump({"results": self.results, "goals": goals, "machine": self.machine()}, f,
                          indent=1)
        return 0 if all(g[3] is not False for g in goals) else 1

    def link_groups(self, goals, peers):
        """Installs through links of fixed rates, against the best peer on each."""
        if not Link.available():
            self.notes.append("link groups skipped: no network namespace with a token bucket here")
            log(self.notes[-1])
            return
        loopback_url = self.url
        for rate in self.a.links.split(","):
            builds = ["small", "game"] + (["large"] if rate != "100mbit" else [])
            with Link(rate) as link:
                nginx = Nginx(os.path.join(self.work, "nginx-" + rate), self.server, link.wrap)
                self.url = nginx.start()
                self.wrap = link.wrap
                try:
                    for name in builds:
                        rows = self.install_group(name, peers, where=rate)
                        ratio_peers = [rows[p] for p in rows if p != "engine"]
                        best = min(ratio_peers, key=lambda r: r["median"] if r["ok"] else 1e9)
                        if rows["engine"]["ok"] and best["ok"]:
                            x = rows["engine"]["median"] / best["median"]
                            goals.append((f"install {name} over {rate}", f"{x:.2f}x {best['tool']}",
                                          "<= 1.1x", x <= 1.1))
                        else:
                            goals.append((f"install {name} over {rate}", "run failed", "<= 1.1x",
                                          False))
                finally:
                    self.wrap = []
                    self.url = loopback_url
                    nginx.stop()

    def cap_groups(self, goals):
        """A capped install's first seconds on the wire: the namespace's own
        loopback counts every byte the job receives, and nothing else."""
        if not Link.available():
            self.notes.append("cap group skipped: no network namespace with a token bucket here")
            log(self.notes[-1])
            return
        loopback_url = self.url
        b = self.builds["game"]
        seconds = 4
        with Link("1gbit") as link:
            nginx = Nginx(os.path.join(self.work, "nginx-cap"), self.server, link.wrap)
            self.url = nginx.start()
            try:
                for cap in (1 * MiB, 4 * MiB):
                    firsts, rests = [], []
                    for _ in range(self.a.reps):
                        home, install = self.engine_home("cap")
                        shutil.rmtree(os.path.dirname(install), ignore_errors=True)
                        self.settle()
                        got = self.capped_run(link, home, b["manifest"], cap, seconds)
                        shutil.rmtree(os.path.dirname(install), ignore_errors=True)
                        # The manifest is fetched before the cap applies.
                        firsts.append((got[1] - self.manifest_bytes("game")) / cap)
                        rests.append((got[seconds] - got[1]) / cap / (seconds - 1))
                    first, rest = statistics.median(firsts), statistics.median(rests)
                    label = f"capped install game at {cap // MiB} MiB/s"
                    runs = " ".join(f"{x:.2f}" for x in firsts)
                    self.notes.append(f"{label}: first second {first:.2f}x the cap (runs {runs}), "
                                      f"seconds 2 to {seconds} {rest:.2f}x")
                    log(self.notes[-1])
                    goals.append((f"{label}, first second on the wire", f"{first:.2f}x the cap",
                                  "<= 1.25x", first <= 1.25))
            finally:
                self.url = loopback_url
                nginx.stop()

    def server_certificate(self):
        """A certificate for 127.0.0.1 from the bench's authority, made for this run."""
        d = os.path.join(self.work, "tls")
        os.makedirs(d, exist_ok=True)
        key, csr, cert, ext = (os.path.join(d, n) for n in ("server.key", "server.csr", "server.pem",
                                                             "server.ext"))
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n")
        subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"],
                       check=True, capture_output=True)
        ca = os.path.join(self.a.tls_ca, "ca")
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca + ".pem", "-CAkey", ca + ".key",
                        "-CAcreateserial", "-CAserial", os.path.join(d, "ca.srl"), "-days", "2",
                        "-out", cert, "-extfile", ext], check=True, capture_output=True)
        return {"cert": cert, "key": key}

    def tls_groups(self, goals, rates):
        """Installs over https, HTTP/1.1 against HTTP/2, on loopback and through
        links. The engine is a build that carries the bench's authority as its
        only root and offers HTTP/2, so the server's offer decides."""
        tls = self.server_certificate()
        ca = os.path.join(self.a.tls_ca, "ca.pem")
        loopback_url = self.url
        for rate in [""] + rates:
            link = Link(rate) if rate else None
            if link:
                link.__enter__()
            nginx = Nginx(os.path.join(self.work, "nginx-tls" + rate), self.server,
                          link.wrap if link else (), tls)
            self.url = nginx.start()
            self.wrap = link.wrap if link else []
            try:
                self.variants = {}
                for kind in ("http/1.1", "h2"):
                    url = nginx.tls_url(kind)
                    self.variants["engine@" + kind] = {"url": url, "cli": self.a.tls_cli,
                                                      "label": f"quillmarsh-cli, {kind} over TLS"}
                    mux = " (multiplexed)" if kind == "h2" else ""
                    self.variants["curl@" + kind] = {
                        "url": url, "args": ["--cacert", ca, "--http1.1" if kind == "http/1.1" else "--http2"],
                        "label": f"curl --parallel-max 8, {kind} over TLS{mux}"}
                for name in ("small", "game"):
                    rows = self.install_group(name, list(self.variants), where=(rate or "loopback") + ", https",
                                              refs=("engine@http/1.1",))
                    e1, e2 = rows["engine@http/1.1"], rows["engine@h2"]
                    if e1["ok"] and e2["ok"]:
                        x = e2["median"] / e1["median"]
                        goals.append((f"install {name} over https{' ' + rate if rate else ''}: h2 against "
                                      "http/1.1", f"{x:.2f}x", "report only", None))
                    else:
                        goals.append((f"install {name} over https{' ' + rate if rate else ''}", "run failed",
                                      "both run", False))
            finally:
                self.variants = {}
                self.wrap = []
                self.url = loopback_url
                nginx.stop()
                if link:
                    link.__exit__()

    def manifest_bytes(self, name):
        return os.path.getsize(os.path.join(self.server, self.builds[name]["manifest"]))

    def capped_run(self, link, home, manifest, cap, seconds):
        """Bytes the namespace's loopback received from the engine's start to
        each whole second, up to seconds; the run is then stopped."""
        sampler = subprocess.Popen(
            link.wrap + [sys.executable, "-c",
                         "import sys, time\n"
                         "end = time.monotonic() + float(sys.argv[1])\n"
                         "while time.monotonic() < end:\n"
                         "    with open('/sys/class/net/lo/statistics/rx_bytes') as f:\n"
                         "        print(time.monotonic(), f.read().strip(), flush=True)\n"
                         "    time.sleep(0.005)\n", str(seconds + 3)],
            stdout=subprocess.PIPE, text=True)
        first = sampler.stdout.readline().split()  # sampling has begun
        start = time.monotonic()
        proc = subprocess.Popen(link.wrap + [self.a.cli, "call", "sync_item",
                                             self.sync_args(manifest, limit=cap)],
                                env=self.engine_env(home), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        samples = [(float(first[0]), int(first[1]))]
        for line in sampler.stdout:
            t, n = line.split()
            samples.append((float(t), int(n)))
            if float(t) > start + seconds:
                break
        proc.kill()
        proc.wait()
        sampler.kill()
        sampler.wait()
        base = max(n for t, n in samples if t <= start)
        return [max(n for t, n in samples if t <= start + s) - base for s in range(seconds + 1)]

    @staticmethod
    def flat_goal(goals, name, half, full, files=0):
        """Peak memory of half a build against the whole. For bytes it must not
        grow at all; for files some growth per file is inherent (each path and
        digest is held): at most 250 bytes per added file."""
        ok = half["ok"] and full["ok"]
        grow = (full["rss_kib"] - half["rss_kib"]) / 1024 if ok else 0
        shown = f"{half['rss_kib'] / 1024:.1f} -> {full['rss_kib'] / 1024:.1f} MiB for twice the build"
        if files:
            per_file = grow * 1024 * 1024 / max(1, files - files // 2)
            goals.append((f"memory per recorded file, {name}",
                          shown + f" ({per_file:.0f} bytes per added file)", "<= 250 bytes",
                          ok and per_file <= 250))
            return
        limit = max(4.0, half["rss_kib"] / 1024 * 0.1)
        goals.append((f"peak RSS flat, {name}", shown, f"growth <= {limit:.1f} MiB",
                      ok and grow <= limit))


LABELS = {"engine": "quillmarsh-cli sync_item", "curl": "curl --parallel-max 8",
          "wget2": "wget2 --max-threads=8", "aria2+sha256sum": "aria2c -j8 + sha256sum -c"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--statloop", required=True)
    ap.add_argument("--hashloop", required=True)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--publish", default="", help="quillmarsh-publish (default: gen.py publishes)")
    ap.add_argument("--server", default="", help="a tree gen.py made earlier (default: make one)")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--peers", default="", help="comma list of curl,wget2,aria2 (default: all)")
    ap.add_argument("--only", default="", help="comma list of small,mixed,game,large,repair,many,link,cap,tls")
    ap.add_argument("--links", default="",
                    help="comma list of link rates as tc writes them (100mbit,1gbit); empty: none")
    ap.add_argument("--tls-cli", default="",
                    help="a quillmarsh-cli whose only root is the authority in --tls-ca; empty: no https")
    ap.add_argument("--tls-ca", default="", help="folder of that authority's ca.pem and ca.key")
    ap.add_argument("--out", default="", help="also write the report here (and .json)")
    ap.add_argument("--quiet-load", type=float, default=0.0,
                    help="before each group wait for the 1-minute load to fall below this")
    ap.add_argument("--quiet-wait", type=float, default=0.0, help="but at most this many seconds")
    args = ap.parse_args()
    # A stop request still runs the clean-up that stops nginx.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    return Bench(args).main()


if __name__ == "__main__":
    sys.exit(main())
