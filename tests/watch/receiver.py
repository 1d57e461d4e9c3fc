#!/usr/bin/env python3
"""A webhook receiver on loopback for the watcher's tests.

    receiver.py MODE [PORT]

MODE: ok (answers 200), fail (500), slow (answers 200 after 30 s). Listens on
127.0.0.1 (PORT, or one the system picks), prints "port N" first, then one line
"got <body>" for every message, and ends when its standard input closes.
"""
import http.server
import sys
import threading
import time

mode = sys.argv[1]
port = int(sys.argv[2]) if len(sys.argv) > 2 else 0


class Hook(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(min(length, 65536)).decode("utf-8", "replace")
        print("got " + body, flush=True)
        if mode == "slow":
            time.sleep(30)
        self.send_response(500 if mode == "fail" else 200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Hook)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
