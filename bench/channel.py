#!/usr/bin/env python3
"""Peak memory and time of `quillmarsh-cli call fetch_channel` on the worst
channels a server may send: each shape is filled up to just below the channel
ceiling, served from 127.0.0.1, and fetched once under GNU time.

    python3 bench/channel.py --cli build-bench/quillmarsh-cli [--ceiling BYTES]

Prints a table (Markdown) and exits 0 when every fetch answers (a channel or
the right error) within the memory goal.
"""

import argparse
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

GOAL_MIB = 64


def key(i):
    """The i-th short distinct key: a, b, ..., z, aa, ab, ..."""
    letters = "abcdefghijklmnopqrstuvwxyz0123456789"
    out = ""
    i += 1
    while i > 0:
        i -= 1
        out = letters[i % len(letters)] + out
        i //= len(letters)
    return out


def repeat_to(size, head, piece, tail, sep=","):
    """head + piece, piece, ... + tail, as long as it stays within size."""
    room = size - len(head) - len(tail)
    n = max(0, (room + len(sep)) // (len(piece) + len(sep)))
    return head + sep.join([piece] * n) + tail


def keys_to(size, head, value, tail):
    parts, used, i = [], len(head) + len(tail), 0
    while True:
        p = '"%s":%s' % (key(i), value)
        if used + len(p) + 1 > size:
            break
        parts.append(p)
        used += len(p) + 1
        i += 1
    return head + ",".join(parts) + tail


def realistic():
    """A studio's channel after years of releases: 300 notes, five languages."""
    langs = ["en", "fr", "es", "de", "ru"]
    notes = []
    for v in range(300):
        items = ["Fixed the harbour crane clipping through boat %d" % i for i in range(8)]
        notes.append({
            "version": "1.%d.0" % v, "date": "2026-01-%02d" % (v % 28 + 1),
            "title": "Release %d" % v, "items": items,
            "i18n": {l: {"title": "Release %d (%s)" % (v, l), "items": items} for l in langs[1:]},
        })
    packs = [{"id": "pack%d" % i, "version": "1", "manifest": "m/p%d.json" % i, "size": 10 ** 9,
              "name": {l: "Pack %d" % i for l in langs},
              "description": {l: "A content pack " * 4 for l in langs}} for i in range(20)]
    return json.dumps({"version": "1.299.0", "manifest": "m/game.json", "size": 10 ** 10,
                       "notes": notes, "packs": packs, "links": {"site": "https://x"}})


def shapes(c):
    note = '{"notes":[{"version":"1","i18n":{"fr":'
    end = "}}]}"
    deep = "[" * 507 + "]" * 507  # inside the "fr" array: as deep as allowed
    return [
        ("realistic: 300 notes in 5 languages, 20 packs", realistic()),
        ("i18n: empty arrays", repeat_to(c, note + "[", "[]", "]" + end)),
        ("i18n: empty objects", repeat_to(c, note + "[", "{}", "]" + end)),
        ("i18n: distinct small keys", keys_to(c, note + "{", "0", "}" + end)),
        ("i18n: one key repeated", repeat_to(c, note + "{", '"a":0', "}" + end)),
        ("i18n: small objects", repeat_to(c, note + "[", '{"b":0,"a":1}', "]" + end)),
        ("i18n: nested to the depth bound, repeated", repeat_to(c, note + "[", deep, "]" + end)),
        ("i18n: numbers that print long (1E14)", repeat_to(c, note + "[", "1E14", "]" + end)),
        ("i18n: one long string", repeat_to(c, note + '"', "x", '"' + end, sep="")),
        ("notes: many, empty", repeat_to(c, '{"notes":[', '{"version":""}', "]}")),
        ("notes: many, each with an i18n", repeat_to(c, '{"notes":[', '{"version":"","i18n":{"a":[]}}', "]}")),
        ("items: many empty texts", repeat_to(c, '{"notes":[{"version":"1","items":[', '""', "]}]}")),
        ("packs: many, smallest", repeat_to(c, '{"packs":[', '{"id":"a","version":"","manifest":""}', "]}")),
        ("links: distinct small keys", keys_to(c, '{"links":{', '""', "}}")),
        ("unknown top-level keys", keys_to(c, "{", "0", "}")),
        ("unknown member: distinct small keys", keys_to(c, '{"x":{', "0", "}}")),
        ("over the ceiling by one byte", repeat_to(c + 1, '{"x":"', "x", '"}', sep="")),
    ]


class Handler(http.server.BaseHTTPRequestHandler):
    body = b"{}"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(Handler.body)))
        self.end_headers()
        try:
            self.wfile.write(Handler.body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a body over the ceiling: the launcher stops reading

    def log_message(self, *args):
        pass


def fetch(cli, env):
    r = subprocess.run(["/usr/bin/time", "-v", cli, "call", "fetch_channel"], env=env,
                       capture_output=True, timeout=300)
    err = r.stderr.decode(errors="replace")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", err).group(1)
    seconds = sum(float(x) * 60 ** i for i, x in enumerate(reversed(wall.split(":"))))
    last = r.stdout.strip().split(b"\n")[-1]
    answer = json.loads(last)
    outcome = "ok, %d bytes" % (len(last) - len('{"ok":}')) if "ok" in answer else answer["err"]
    return rss / 1024, seconds, outcome


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--ceiling", type=int, default=2 << 20, help="the launcher's channel ceiling")
    a = ap.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    met = True
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home,
                   QUILLMARSH_UPDATE_URL="http://127.0.0.1:%d/game" % server.server_port)
        for name in ("HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "TIDEWELL_UPDATE_URL"):
            env.pop(name, None)
        print("| channel | body KiB | peak RSS MiB | wall s | answer |")
        print("|---|---|---|---|---|")
        for name, text in shapes(a.ceiling):
            Handler.body = text.encode()
            rss, seconds, outcome = fetch(a.cli, env)
            over = len(Handler.body) > a.ceiling
            right = outcome.startswith("bad_response|") if over else not outcome.startswith(("unreachable", "http"))
            met = met and right and rss < GOAL_MIB
            print("| %s | %d | %.1f | %.2f | %s |" % (name, len(Handler.body) // 1024, rss, seconds, outcome[:60]))
    server.shutdown()
    print("\ngoal: every answer under %d MiB: %s" % (GOAL_MIB, "met" if met else "NOT met"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
