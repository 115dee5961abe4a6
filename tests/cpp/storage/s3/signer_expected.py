#!/usr/bin/python3
"""Print the expected values of signer_test.cpp, computed independently with hashlib and hmac.

Run with /usr/bin/python3; paste the output into the test when the fixtures change.
"""
import hashlib
import hmac
import urllib.parse


def quote(text, safe=""):
    return urllib.parse.quote(text, safe=safe + "-_.~")


def hmac_sha256(key, data):
    return hmac.new(key, data.encode(), hashlib.sha256).digest()


def sign(method, host, path, query, headers, payload, access, secret, token, region, service, date):
    headers = list(headers) + [("x-amz-date", date)]
    if service == "s3":
        headers.append(("x-amz-content-sha256", payload))
    if token:
        headers.append(("x-amz-security-token", token))
    canon_headers = sorted([("host", host)] + [(n.lower(), " ".join(v.split())) for n, v in headers])
    names = ";".join(n for n, _ in canon_headers)
    canon_query = "&".join(f"{n}={v}" for n, v in sorted((quote(n), quote(v)) for n, v in query))
    canonical = "\n".join([method, path, canon_query,
                           "".join(f"{n}:{v}\n" for n, v in canon_headers), names, payload])
    day = date[:8]
    scope = f"{day}/{region}/{service}/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = hmac_sha256(("AWS4" + secret).encode(), day)
    for part in (region, service, "aws4_request"):
        key = hmac_sha256(key, part)
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    return canonical, to_sign, key.hex(), signature, names


cases = {
    "s3_get": dict(method="GET", host="127.0.0.1:9000", path="/bkt/" + quote("data/a b+c.bin", "/"),
                   query=[("x-id", "GetObject")], headers=[("Range", "bytes=0-9")],
                   payload="UNSIGNED-PAYLOAD", access="AKIDTEST", secret="secret/key+1",
                   token="", region="us-east-1", service="s3", date="20240501T123456Z"),
    "s3_list_session": dict(method="GET", host="s3.eu-west-1.example", path="/bkt",
                            query=[("list-type", "2"), ("prefix", "x y/é"),
                                   ("continuation-token", "a+b=/c")],
                            headers=[("X-Custom", "  two   blanks  ")],
                            payload="UNSIGNED-PAYLOAD", access="ASIATEST", secret="s3cr3t",
                            token="session/token==", region="eu-west-1", service="s3",
                            date="20231231T235959Z"),
    "sts_post": dict(method="POST", host="127.0.0.1:5000", path="/", query=[],
                     headers=[("Content-Type", "application/x-www-form-urlencoded; charset=utf-8")],
                     payload=hashlib.sha256(b"Action=AssumeRole&Version=2011-06-15").hexdigest(),
                     access="AKIDTEST", secret="secret", token="", region="us-east-1",
                     service="sts", date="20240229T000000Z"),
}

for name, case in cases.items():
    canonical, to_sign, key, signature, names = sign(**case)
    print(f"== {name}\nsigned headers: {names}\nkey: {key}\nsignature: {signature}")
    print("canonical:", repr(canonical))
    print("to sign:", repr(to_sign))
