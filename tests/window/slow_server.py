"""A server folder over HTTP on 127.0.0.1 with byte ranges and a speed limit,
so that a player has time to press Pause in the middle of a download.

Every answer is also logged as an Answer: what was asked, which bytes the
answer covers and how many of them went out, so a test can tell a whole
content sent twice from a range that resumes a partial one. Two optional
hooks see the traffic as it happens: on_request(answer) before the head is
sent, on_sent(answer, n) after each piece of body has been written."""
import http.server
import os
import sys
import threading
import time


class Answer:
    def __init__(self, path, ranged):
        self.path = path
        self.range = ranged   # the Range header, or None
        self.status = 0
        self.start = 0        # first byte of the file the answer covers
        self.length = 0       # bytes the answer covers
        self.size = 0         # the whole file's size
        self.sent = 0         # body bytes written to the connection
        self.when = time.monotonic()

    @property
    def whole(self):
        """The whole file went out in this one answer."""
        return self.status in (200, 206) and self.start == 0 and self.sent == self.size


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that went away (paused, closed, killed) is no fault of the server's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class SlowServer:
    def __init__(self, root, bytes_per_second, on_request=None, on_sent=None):
        self.root = os.path.realpath(root)
        self.rate = bytes_per_second
        self.requests = []  # (path, Range header or None)
        self.answers = []   # Answer, in order of arrival
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                answer = Answer(path, self.headers.get("Range"))
                with server.lock:
                    server.requests.append((path, answer.range))
                    server.answers.append(answer)
                file = os.path.realpath(os.path.join(server.root, path.lstrip("/")))
                if not file.startswith(server.root + os.sep) or not os.path.isfile(file):
                    answer.status = 404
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
                        answer.status = 416
                        self.send_response(416)
                        self.send_header("Content-Range", f"bytes */{size}")
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                    answer.status = 206
                else:
                    answer.status = 200
                answer.start, answer.length, answer.size = start, end - start + 1, size
                if on_request:
                    on_request(answer)
                try:
                    self.send_response(answer.status)
                    if answer.status == 206:
                        self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
                    self.send_header("Content-Length", str(end - start + 1))
                    self.send_header("Accept-Ranges", "bytes")
                    self.end_headers()
                    with open(file, "rb") as f:
                        f.seek(start)
                        left = end - start + 1
                        chunk = max(1, server.rate // 20)
                        while left > 0:
                            data = f.read(min(chunk, left))
                            self.wfile.write(data)
                            left -= len(data)
                            with server.lock:
                                answer.sent += len(data)
                            if on_sent:
                                on_sent(answer, len(data))
                            if path.startswith("/blobs/"):
                                time.sleep(len(data) / server.rate)
                except ConnectionError:
                    self.close_connection = True

        self.httpd = _Server(("127.0.0.1", 0), Handler)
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
