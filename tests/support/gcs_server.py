#!/usr/bin/python3
"""A loopback server speaking the subset of the Cloud Storage JSON API that the engine uses.

Objects live in memory. Requests must carry a bearer token that this server issued or was given
on the command line, except reads of public buckets. Its token endpoint checks the RS256-signed
JWT of a service account whose key pair it generates at start-up and writes, as a service-account
JSON file, to --credentials-out. Listings come in small pages so that paging is exercised.

Every request is logged on stdout as one line: "<METHOD> <path> auth=<kind>".
"""
import argparse
import base64
import hashlib
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

SCOPE_PREFIX = "https://www.googleapis.com/auth/"
CLIENT_EMAIL = "loader@velari-test.iam.gserviceaccount.com"


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.buckets = {name: {} for name in args.bucket + args.public}
        self.public = set(args.public)
        self.tokens = {args.token} if args.token else set()
        self.page_size = args.page_size
        self.generation = 0
        self.key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.key_id = secrets.token_hex(8)
        self.refresh_token = args.refresh_token
        self.grants = 0
        # Requests for objects in a folder "held/" wait until a test releases them.
        self.held = threading.Condition()
        self.held_count = 0
        self.released = threading.Event()


def rfc3339(seconds):
    return datetime.fromtimestamp(seconds, tz=timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "loopback-gcs/1"

    def log_message(self, fmt, *args):  # replaced by one line per request in handle_one
        pass

    @property
    def state(self):
        return self.server.state

    # -- replies ---------------------------------------------------------------------------
    def reply(self, status, body=b"", content_type="application/json", headers=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def error(self, status, message):
        self.reply(status, {"error": {"code": status, "message": message,
                                      "errors": [{"message": message, "reason": "test"}]}})

    # -- request plumbing ------------------------------------------------------------------
    def body(self):
        return self.request_body

    def auth_kind(self):
        value = self.headers.get("Authorization", "")
        if not value:
            return "none"
        if value.startswith("Bearer ") and value[7:] in self.state.tokens:
            return "bearer"
        return "invalid"

    def dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        # Read the body first: one left unread on a kept-alive connection would be taken for
        # the next request.
        length = int(self.headers.get("Content-Length") or 0)
        self.request_body = self.rfile.read(length) if length else b""
        auth = self.auth_kind()
        print(f"{self.command} {self.path} auth={auth}", flush=True)
        path = url.path
        if path == "/token" and self.command == "POST":
            return self.token(urllib.parse.parse_qs(self.body().decode()))
        if path == "/computeMetadata/v1/instance/service-accounts/default/token":
            return self.metadata_token()
        if path == "/_test/grants":
            return self.reply(200, {"grants": self.state.grants})
        if path == "/_test/wait-held":
            with self.state.held:
                arrived = self.state.held.wait_for(lambda: self.state.held_count > 0, timeout=30)
            return self.reply(200 if arrived else 504, {"held": self.state.held_count})
        if path == "/_test/release":
            self.state.released.set()
            return self.reply(200, {})
        parts = path.split("/")
        # /storage/v1/b/<bucket>/o[/<object>]  and  /upload/storage/v1/b/<bucket>/o
        if path.startswith("/upload/storage/v1/b/") and len(parts) == 7 and parts[6] == "o":
            bucket, name = urllib.parse.unquote(parts[5]), None
        elif path.startswith("/storage/v1/b/") and len(parts) >= 6 and parts[5] == "o":
            bucket = urllib.parse.unquote(parts[4])
            name = urllib.parse.unquote("/".join(parts[6:])) if len(parts) > 6 else None
        else:
            return self.error(404, f"No route for {self.command} {url.path}")
        with self.state.lock:
            objects = self.state.buckets.get(bucket)
        if objects is None:
            return self.error(404, f"The specified bucket does not exist: {bucket}")
        writing = self.command in ("POST", "DELETE", "PUT")
        if auth == "invalid":
            return self.error(401, "Invalid Credentials")
        if auth == "none" and (writing or bucket not in self.state.public):
            return self.error(401, "Anonymous caller does not have storage.objects access")
        if self.command == "POST" and path.startswith("/upload/"):
            return self.upload(bucket, objects, query)
        if self.command == "GET" and name is None:
            return self.list(bucket, objects, query)
        if name is None:
            return self.error(405, "Method not allowed")
        if self.command == "GET":
            if "/held/" in "/" + name:
                with self.state.held:
                    self.state.held_count += 1
                    self.state.held.notify_all()
                self.state.released.wait(timeout=30)
            return self.get(bucket, objects, name, query)
        if self.command == "DELETE":
            with self.state.lock:
                found = objects.pop(name, None)
            if found is None:
                return self.error(404, f"No such object: {bucket}/{name}")
            return self.reply(204, b"")
        return self.error(405, "Method not allowed")

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    # -- objects ---------------------------------------------------------------------------
    def resource(self, bucket, name, item):
        return {"kind": "storage#object", "bucket": bucket, "name": name, "size": str(len(item["data"])),
                "generation": str(item["generation"]), "etag": item["etag"], "updated": rfc3339(item["updated"])}

    def upload(self, bucket, objects, query):
        if query.get("uploadType") != "media" or not query.get("name"):
            return self.error(400, "uploadType=media and a name are required")
        name = query["name"]
        data = self.body()
        with self.state.lock:
            if query.get("ifGenerationMatch") == "0" and name in objects:
                precondition_failed = True
            else:
                precondition_failed = False
                self.state.generation += 1
                digest = base64.b64encode(hashlib.md5(data).digest()).decode()
                objects[name] = {"data": data, "generation": self.state.generation,
                                 "etag": f"{digest[:10]}{self.state.generation}", "updated": time.time()}
                item = objects[name]
        if precondition_failed:
            return self.error(412, "At least one of the pre-conditions you specified did not hold.")
        self.reply(200, self.resource(bucket, name, item))

    def get(self, bucket, objects, name, query):
        with self.state.lock:
            item = objects.get(name)
        if item is None:
            return self.error(404, f"No such object: {bucket}/{name}")
        if query.get("alt") != "media":
            return self.reply(200, self.resource(bucket, name, item))
        data = item["data"]
        header = self.headers.get("Range")
        if not header:
            return self.reply(200, data, "application/octet-stream")
        first, _, last = header.removeprefix("bytes=").partition("-")
        first = int(first)
        last = min(int(last), len(data) - 1) if last else len(data) - 1
        if first >= len(data):
            return self.error(416, "Request range not satisfiable")
        return self.reply(206, data[first:last + 1], "application/octet-stream",
                          {"Content-Range": f"bytes {first}-{last}/{len(data)}"})

    def list(self, bucket, objects, query):
        prefix = query.get("prefix", "")
        if query.get("delimiter"):
            return self.error(400, "This server lists without a delimiter only")
        with self.state.lock:
            names = sorted(n for n in objects if n.startswith(prefix))
            token = query.get("pageToken", "")
            names = [n for n in names if n > token] if token else names
            size = min(self.state.page_size, int(query.get("maxResults") or self.state.page_size))
            page = names[:size]
            items = [self.resource(bucket, n, objects[n]) for n in page]
        body = {"kind": "storage#objects", "items": items}
        if len(names) > size:
            body["nextPageToken"] = page[-1]
        self.reply(200, body)

    # -- tokens ----------------------------------------------------------------------------
    def issue_token(self):
        token = "ya29." + secrets.token_urlsafe(24)
        with self.state.lock:
            self.state.tokens.add(token)
            self.state.grants += 1
        self.reply(200, {"access_token": token, "expires_in": 3599, "token_type": "Bearer"})

    def token(self, form):
        grant = form.get("grant_type", [""])[0]
        if grant == "refresh_token":
            if not self.state.refresh_token or form.get("refresh_token", [""])[0] != self.state.refresh_token:
                return self.reply(400, {"error": "invalid_grant", "error_description": "Bad refresh token"})
            return self.issue_token()
        if grant != "urn:ietf:params:oauth:grant-type:jwt-bearer":
            return self.reply(400, {"error": "unsupported_grant_type", "error_description": grant})
        problem = self.check_assertion(form.get("assertion", [""])[0])
        if problem:
            return self.reply(400, {"error": "invalid_grant", "error_description": problem})
        self.issue_token()

    def check_assertion(self, assertion):
        try:
            header_b64, claims_b64, signature_b64 = assertion.split(".")
            header = json.loads(b64url_decode(header_b64))
            claims = json.loads(b64url_decode(claims_b64))
            signature = b64url_decode(signature_b64)
        except (ValueError, json.JSONDecodeError):
            return "The assertion is not a JWT"
        if header.get("alg") != "RS256" or header.get("typ") != "JWT":
            return f"Unexpected JWT header {header}"
        if header.get("kid") != self.state.key_id:
            return "Unknown key id"
        try:
            self.state.key.public_key().verify(signature, f"{header_b64}.{claims_b64}".encode(),
                                               padding.PKCS1v15(), hashes.SHA256())
        except InvalidSignature:
            return "Invalid JWT signature"
        now = time.time()
        if claims.get("iss") != CLIENT_EMAIL:
            return "Unexpected issuer"
        if claims.get("aud") != f"http://127.0.0.1:{self.server.server_address[1]}/token":
            return f"Unexpected audience {claims.get('aud')}"
        if not str(claims.get("scope", "")).startswith(SCOPE_PREFIX):
            return "Missing scope"
        iat, exp = claims.get("iat", 0), claims.get("exp", 0)
        if not (now - 300 <= iat <= now + 300) or not (now < exp <= iat + 3600):
            return "Invalid iat or exp"
        return None

    def metadata_token(self):
        if self.headers.get("Metadata-Flavor") != "Google":
            return self.reply(403, {"error": "Missing Metadata-Flavor header"})
        self.issue_token()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--bucket", action="append", default=[])
    parser.add_argument("--public", action="append", default=[], help="bucket readable without a token")
    parser.add_argument("--token", default="", help="a bearer token accepted from the start")
    parser.add_argument("--refresh-token", default="", help="refresh token of the authorized-user grant")
    parser.add_argument("--page-size", type=int, default=3)
    parser.add_argument("--credentials-out", default="", help="where to write the service-account JSON")
    args = parser.parse_args()

    # Everything the tests read is ready before the port accepts connections.
    state = State(args)
    if args.credentials_out:
        pem = state.key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption()).decode()
        document = {"type": "service_account", "project_id": "velari-test", "private_key_id": state.key_id,
                    "private_key": pem, "client_email": CLIENT_EMAIL, "client_id": "1",
                    "token_uri": f"http://127.0.0.1:{args.port}/token"}
        with open(args.credentials_out + ".tmp", "w") as f:
            json.dump(document, f)
        os.replace(args.credentials_out + ".tmp", args.credentials_out)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.state = state
    print(f"loopback GCS server on 127.0.0.1:{args.port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
