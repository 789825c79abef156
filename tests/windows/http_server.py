#!/usr/bin/env python3
"""The server the Windows build's HTTP tests talk to, on this machine's side of
Wine: plain HTTP, HTTPS with a certificate for localhost from a root of its
own, and HTTPS from another root. Run as
    http_server.py start DIR   (forks; DIR gets ports, root.pem, pid)
    http_server.py stop DIR"""
import datetime
import http.server
import os
import select
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def certificate(subject, issuer, public_key, signer, ca):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
               .public_key(public_key).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=30))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        builder = builder.add_extension(
            x509.KeyUsage(True, False, False, False, False, True, True, False, False), critical=True)
    else:
        builder = (builder.add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]),
                                         critical=False)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                                  critical=False))
    return builder.sign(signer, hashes.SHA256())


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A client that goes quiet holds only its own thread, and not for ever.
    timeout = 120

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", reason=None, headers=()):
        self.send_response(code, reason)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path.startswith("https://"):  # absolute form, as some clients send it in a tunnel
            path = "/" + path[8:].partition("/")[2]
        if path.startswith("http://"):  # asked as a proxy
            return self.answer(200, b"via proxy " + path.encode())
        if path == "/tunnels":
            return self.answer(200, str(TUNNELS[0]).encode())
        if path in ("/ok", "/ok?x=1"):
            return self.answer(200, b"hello")
        if path == "/headers":
            lines = sorted(f"{k.lower()}: {v}" for k, v in self.headers.items() if k.lower() != "host")
            return self.answer(200, "\n".join(lines).encode())
        if path.startswith("/hop/"):
            left = int(path[5:])
            if left == 0:
                return self.answer(200, b"landed")
            return self.answer(302, headers=[("Location", f"/hop/{left - 1}")])
        if path == "/dir/relative":
            return self.answer(307, headers=[("Location", "../ok?x=1")])
        if path == "/to-https":
            return self.answer(302, headers=[("Location", self.server.https_ok)])
        if path == "/to-http":
            return self.answer(301, headers=[("Location", self.server.http_ok)])
        if path == "/odd":
            return self.answer(503, reason="Busy Now")
        if path == "/silent":
            time.sleep(60)
            self.close_connection = True
            return
        if path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.close_connection = True
            return
        if path.startswith("/files/"):
            return self.file(path[len("/files/"):])
        return self.answer(404, b"no such file")

    def file(self, rest):
        """What a test wrote below DIR/files/ROOT, from a byte on if asked;
        each request is noted in DIR/files/ROOT.log for the test to count."""
        base = os.path.realpath(os.path.join(self.server.folder, "files"))
        target = os.path.realpath(os.path.join(base, rest))
        asked = self.headers.get("Range", "")
        with open(os.path.join(base, rest.split("/", 1)[0] + ".log"), "a") as log:
            log.write(f"{rest} {asked or '-'}\n")
        if not target.startswith(base + os.sep) or not os.path.isfile(target):
            return self.answer(404, b"no such file")
        with open(target, "rb") as f:
            data = f.read()
        if asked.startswith("bytes=") and asked.endswith("-"):
            start = int(asked[6:-1])
            if start >= len(data):
                return self.answer(416)
            return self.answer(206, data[start:], headers=[
                ("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")])
        return self.answer(200, data)

    def do_CONNECT(self):
        # A proxy's tunnel, to this machine's ports only.
        host, _, port = self.path.rpartition(":")
        if host not in ("localhost", "127.0.0.1") or not port.isdigit():
            return self.answer(403)
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        except OSError:
            return self.answer(502)
        with TUNNELS_LOCK:
            TUNNELS[0] += 1
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        ends = [self.connection, upstream]
        try:
            while True:
                ready, _, _ = select.select(ends, [], [], 30)
                if not ready:
                    break
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()
            self.close_connection = True


# Tunnels made so far, for the tests to tell a proxied request from a direct one.
TUNNELS = [0]
TUNNELS_LOCK = threading.Lock()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve(folder):
    root_key, other_key, leaf_key = (ec.generate_private_key(ec.SECP256R1()) for _ in range(3))
    root = certificate("test root", "test root", root_key.public_key(), root_key, True)
    other = certificate("other root", "other root", other_key.public_key(), other_key, True)
    servers = [Server(("127.0.0.1", 0), Handler)]
    for issuer, key in (("test root", root_key), ("other root", other_key)):
        leaf = certificate("localhost", issuer, leaf_key.public_key(), key, False)
        chain = os.path.join(folder, f"chain{len(servers)}.pem")
        with open(chain, "wb") as f:
            f.write(pem(leaf))
            f.write(leaf_key.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(chain)
        server = Server(("127.0.0.1", 0), Handler)
        # The handshake in the connection's own thread: done where the server
        # accepts, one client slow to say hello (a Wine process setting up its
        # TLS for the first time) would hold every other client's connection.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        servers.append(server)
    ports = [s.server_address[1] for s in servers]
    for s in servers:
        s.folder = folder
        s.http_ok = f"http://127.0.0.1:{ports[0]}/ok"
        s.https_ok = f"https://localhost:{ports[1]}/ok"
        s.folder = folder
        threading.Thread(target=s.serve_forever, daemon=True).start()
    with open(os.path.join(folder, "root.pem"), "wb") as f:
        f.write(pem(root))
    with open(os.path.join(folder, "ports.tmp"), "w") as f:
        f.write(" ".join(map(str, ports)) + "\n")
    os.replace(os.path.join(folder, "ports.tmp"), os.path.join(folder, "ports"))
    # Bounded: a run whose stop never comes leaves no server behind for long.
    time.sleep(3600)


def main():
    command, folder = sys.argv[1], sys.argv[2]
    pid_file = os.path.join(folder, "pid")
    if command == "stop":
        if os.path.exists(pid_file):
            with open(pid_file) as f:
                try:
                    os.kill(int(f.read()), signal.SIGTERM)
                except ProcessLookupError:
                    pass
            os.remove(pid_file)
        return
    os.makedirs(folder, exist_ok=True)
    for stale in ("ports", "pid"):
        if os.path.exists(os.path.join(folder, stale)):
            os.remove(os.path.join(folder, stale))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        serve(folder)
        os._exit(0)
    with open(pid_file, "w") as f:
        f.write(str(pid))
    # Making keys takes a while on a busy machine: wait for the ports, or for
    # the server's end, two minutes at most.
    end = time.monotonic() + 120
    while time.monotonic() < end:
        if os.path.exists(os.path.join(folder, "ports")):
            return
        if os.waitpid(pid, os.WNOHANG) != (0, 0):
            sys.exit("the test server ended before it was listening")
        time.sleep(0.1)
    sys.exit("the test server was not listening within 120 s")


if __name__ == "__main__":
    main()
