#!/usr/bin/python3
"""A loopback stand-in for the hosted service's REST API and for an OTLP/HTTP receiver.

It records every request and answers from a script that the test hands it:

  POST /_test/script    body: a JSON list of replies {"status": int, "body": text}; each request
                        takes the next reply, and with the script empty the answer is 200 "{}"
  GET  /_test/requests  the recorded requests as a JSON list of {"method", "path" (raw, as sent),
                        "headers" (lower-case name -> list of values), "body"}, then forgotten
  POST /_test/reset     forget the script and the recorded requests

Every request is logged on stdout as one line: "<METHOD> <path> -> <status>".
"""
import argparse
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.script = []
        self.requests = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "loopback-hosted/1"

    def log_message(self, fmt, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def reply(self, status, body):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        print(f"{self.command} {self.path} -> {status}", flush=True)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def control(self, body):
        state = self.state
        if self.path == "/_test/script" and self.command == "POST":
            with state.lock:
                state.script.extend(json.loads(body))
            return self.reply(200, "{}")
        if self.path == "/_test/requests" and self.command == "GET":
            with state.lock:
                recorded, state.requests = state.requests, []
            return self.reply(200, json.dumps(recorded))
        if self.path == "/_test/reset" and self.command == "POST":
            with state.lock:
                state.script, state.requests = [], []
            return self.reply(200, "{}")
        return self.reply(404, '{"error": "unknown control request"}')

    def dispatch(self):
        body = self.read_body()
        if self.path.startswith("/_test/"):
            return self.control(body)
        headers = {}
        for name, value in self.headers.items():
            headers.setdefault(name.lower(), []).append(value)
        with self.server.state.lock:
            self.state.requests.append({"method": self.command, "path": self.path, "headers": headers,
                                        "body": body.decode("utf-8", "replace")})
            answer = self.state.script.pop(0) if self.state.script else {"status": 200, "body": "{}"}
        self.reply(answer.get("status", 200), answer.get("body", ""))

    do_GET = dispatch
    do_POST = dispatch
    do_DELETE = dispatch


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.state = State()
    print(f"loopback hosted service on 127.0.0.1:{args.port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
