#!/usr/bin/python3
"""A loopback stand-in for the token endpoints of the Azure identity chain.

It answers the client-credentials grant of a service principal at /<tenant>/oauth2/v2.0/token,
an App Service managed-identity endpoint at /msi/token (header "secret") and the instance
metadata service's token URL at /metadata/identity/oauth2/token (header "Metadata: true"),
checking each request's fields. Every request is logged on stdout as one line.
"""
import argparse
import json
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RESOURCE = "https://storage.azure.com"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def token(self, expires_field):
        with self.server.lock:
            self.server.grants += 1
        token = "az-" + secrets.token_urlsafe(16)
        expiry = {"expires_in": 3599} if expires_field == "in" else {"expires_on": str(int(time.time()) + 3599)}
        self.reply(200, {"token_type": "Bearer", "access_token": token, **expiry})

    def handle_request(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        print(f"{self.command} {url.path}", flush=True)
        args = self.server.args
        if url.path == "/_test/grants":
            return self.reply(200, {"grants": self.server.grants})
        if self.command == "POST" and url.path == f"/{args.tenant}/oauth2/v2.0/token":
            form = dict(urllib.parse.parse_qsl(body))
            if form.get("grant_type") != "client_credentials" or form.get("scope") != RESOURCE + "/.default":
                return self.reply(400, {"error": "invalid_request", "error_description": f"Unexpected form {form}"})
            if form.get("client_id") != args.client_id or form.get("client_secret") != args.client_secret:
                return self.reply(401, {"error": "invalid_client", "error_description": "Invalid client secret provided."})
            return self.token("in")
        if self.command == "GET" and url.path == "/msi/token":
            if self.headers.get("secret") != args.msi_secret or query.get("resource") != RESOURCE:
                return self.reply(400, {"error": "invalid_request", "error_description": "Bad managed-identity request"})
            return self.token("on")
        if self.command == "GET" and url.path == "/metadata/identity/oauth2/token":
            if self.headers.get("Metadata") != "true" or query.get("resource") != RESOURCE:
                return self.reply(400, {"error": "invalid_request", "error_description": "Bad metadata request"})
            return self.token("in")
        self.reply(404, {"error": "not_found", "error_description": f"No route for {self.command} {url.path}"})

    do_GET = handle_request
    do_POST = handle_request


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tenant", default="tenant-1")
    parser.add_argument("--client-id", default="client-1")
    parser.add_argument("--client-secret", default="secret-1")
    parser.add_argument("--msi-secret", default="msi-secret-1")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.args = args
    server.lock = threading.Lock()
    server.grants = 0
    print(f"loopback Azure token server on 127.0.0.1:{args.port}", flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
