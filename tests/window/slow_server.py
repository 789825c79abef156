"""A server folder over HTTP on 127.0.0.1 with byte ranges and a speed limit,
so that a player has time to press Pause in the middle of a download."""
import http.server
import os
import threading
import time


class SlowServer:
    def __init__(self, root, bytes_per_second):
        self.root = os.path.realpath(root)
        self.rate = bytes_per_second
        self.requests = []  # (path, Range header or None)
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                with server.lock:
                    server.requests.append((path, self.headers.get("Range")))
                file = os.path.realpath(os.path.join(server.root, path.lstrip("/")))
                if not file.startswith(server.root + os.sep) or not os.path.isfile(file):
                    self.send_error(404)
                    return
                size = os.path.getsize(file)
                start, end = 0, size - 1
                ranged = self.headers.get("Range", "")
                if ranged.startswith("bytes="):
                    first, _, last = ranged[6:].partition("-")
                    start = int(first or 0)
                    end = min(int(last), size - 1) if last else size - 1
                    if start >= size:
                        self.send_response(416)
                        self.send_header("Content-Range", f"bytes */{size}")
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
                else:
                    self.send_response(200)
                self.send_header("Content-Length", str(end - start + 1))
                self.send_header("Accept-Ranges", "bytes")
                self.end_headers()
                with open(file, "rb") as f:
                    f.seek(start)
                    left = end - start + 1
                    chunk = max(1, server.rate // 20)
                    try:
                        while left > 0:
                            data = f.read(min(chunk, left))
                            self.wfile.write(data)
                            left -= len(data)
                            if path.startswith("/blobs/"):
                                time.sleep(len(data) / server.rate)
                    except (BrokenPipeError, ConnectionResetError):
                        pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    def seen(self, prefix):
        with self.lock:
            return [r for r in self.requests if r[0].startswith(prefix)]
