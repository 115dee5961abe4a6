"""A scripted S3 endpoint for the failure tests: each key fails in one fixed way, and the server
counts the requests it got per key, so that tests can check how often a request was tried.

Keys (any bucket):
  flaky-<n>/...    503 SlowDown for the first <n> requests, then 200 with the body "ok"
  down/...         500 InternalError, always
  denied/...       403 AccessDenied
  invalid/...      400 InvalidArgument
  missing/...      404 NoSuchKey (HEAD: 404 without a body)
  anything else    200 "ok"
Listing the bucket "truncated" answers a page that says it is cut short but carries no token.
A request whose x-amz-security-token is "expired" gets 400 ExpiredToken, whatever the key.
It also serves credentials as a container endpoint (GET /container-credentials, which wants the
header "Authorization: container-secret") and as the instance metadata service (PUT
/latest/api/token, then GET /latest/meta-data/iam/security-credentials/[velari-role] with the
token), and as STS for web identities (POST / with Action=AssumeRoleWithWebIdentity and the
token "web-token"; the token "web-token-9999" gets credentials that expire in the year 9999).
GET /_count/<bucket>/<key> answers the number of requests for that key (/_count/_sts: web identity
exchanges); POST /_reset forgets.
Run as: python3 fake_s3.py -p PORT
"""
import argparse
import collections
import http.server
import threading

counts = collections.Counter()
WEB_IDENTITY = (b"<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
                b"<AccessKeyId>AKID-web</AccessKeyId><SecretAccessKey>secret</SecretAccessKey>"
                b"<SessionToken>token</SessionToken><Expiration>2099-01-01T00:00:00Z</Expiration>"
                b"</Credentials></AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>")
CREDENTIALS = (b'{"Code": "Success", "AccessKeyId": "AKID-%s", "SecretAccessKey": "secret", '
               b'"Token": "token", "Expiration": "2099-01-01T00:00:00Z"}')
lock = threading.Lock()


def error_body(code, message):
    return (f'<?xml version="1.0" encoding="UTF-8"?><Error><Code>{code}</Code>'
            f"<Message>{message}</Message></Error>").encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def send(self, status, body=b"", content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("ETag", '"fake"')
        self.send_header("Last-Modified", "Wed, 01 May 2024 12:34:56 GMT")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?", 1)[0]
        if path == "/" and self.command == "POST" and b"Action=AssumeRoleWithWebIdentity" in body:
            with lock:
                counts["/_sts"] += 1
            if b"WebIdentityToken=web-token-9999" in body:
                return self.send(200, WEB_IDENTITY.replace(b"2099-01-01", b"9999-12-31"))
            if b"WebIdentityToken=web-token" not in body:
                return self.send(400, error_body("InvalidIdentityToken", "bad token"))
            return self.send(200, WEB_IDENTITY)
        if path == "/_reset":
            with lock:
                counts.clear()
            return self.send(200, b"")
        if path.startswith("/_count/"):
            with lock:
                n = counts[path[len("/_count"):]]
            return self.send(200, str(n).encode(), "text/plain")
        if path == "/container-credentials":
            if self.headers.get("Authorization") != "container-secret":
                return self.send(401, b"")
            return self.send(200, CREDENTIALS % b"container", "application/json")
        if path == "/latest/api/token" and self.command == "PUT":
            return self.send(200, b"imds-token", "text/plain")
        if path.startswith("/latest/meta-data/iam/security-credentials/"):
            if self.headers.get("X-aws-ec2-metadata-token") != "imds-token":
                return self.send(401, b"")
            if path.endswith("/security-credentials/"):
                return self.send(200, b"velari-role", "text/plain")
            return self.send(200, CREDENTIALS % b"instance", "application/json")
        if path == "/truncated":
            return self.send(200, b"<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>p1</Key>"
                                  b"<Size>1</Size><LastModified>2024-05-01T12:34:56Z</LastModified>"
                                  b"</Contents></ListBucketResult>")
        with lock:
            counts[path] += 1
            n = counts[path]
        key = path.split("/", 2)[2] if path.count("/") >= 2 else ""
        if self.headers.get("x-amz-security-token") == "expired":
            return self.send(400, error_body("ExpiredToken", "The provided token has expired."))
        if key.startswith("flaky-"):
            failures = int(key[len("flaky-"):].split("/", 1)[0])
            if n <= failures:
                return self.send(503, error_body("SlowDown", "Please reduce your request rate."))
        elif key.startswith("down/"):
            return self.send(500, error_body("InternalError", "We encountered an internal error."))
        elif key.startswith("denied/"):
            return self.send(403, error_body("AccessDenied", "Access Denied"))
        elif key.startswith("invalid/"):
            return self.send(400, error_body("InvalidArgument", "Invalid Argument"))
        elif key.startswith("missing/"):
            return self.send(404, b"" if self.command == "HEAD" else error_body("NoSuchKey", "The specified key does not exist."))
        if self.command == "HEAD":
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.send_header("ETag", '"fake"')
            self.send_header("Last-Modified", "Wed, 01 May 2024 12:34:56 GMT")
            self.end_headers()
            return None
        return self.send(200, b"ok", "application/octet-stream")

    do_GET = do_PUT = do_HEAD = do_DELETE = do_POST = handle_any


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("-p", type=int, required=True)
    args = parser.parse_args()
    http.server.ThreadingHTTPServer(("127.0.0.1", args.p), Handler).serve_forever()
