"""moto's server for the S3 tests, with one correction to its signature check.

moto checks a request's signature against the URL after decoding it, so that every correctly
signed request whose path or query holds an encoded byte ("/" in a prefix, "+" or "@" in a key)
is refused. This wrapper makes the check use the URL exactly as it was sent, as S3 does.
Run as: python3 moto_server.py -H 127.0.0.1 -p PORT
"""
import sys
from urllib.parse import urlparse

from moto.core import authorization
from moto.core.responses import BaseResponse
from moto.server import main

_setup_class = BaseResponse.setup_class


def _setup_class_keeping_raw_uri(self, request, full_url, headers, *args, **kwargs):
    _setup_class(self, request, full_url, headers, *args, **kwargs)
    environ = getattr(request, "environ", None)
    self._raw_uri = environ.get("RAW_URI") if environ else None


BaseResponse.setup_class = _setup_class_keeping_raw_uri

_authenticate = authorization.ActionAuthenticatorMixin._authenticate_and_authorize_action


def _authenticate_with_raw_uri(self, iam_request_cls, resource="*"):
    raw = getattr(self, "_raw_uri", None)
    if not raw:
        return _authenticate(self, iam_request_cls, resource)
    decoded = self.uri
    parsed = urlparse(decoded)
    self.uri = f"{parsed.scheme}://{parsed.netloc}{raw}"
    try:
        return _authenticate(self, iam_request_cls, resource)
    finally:
        self.uri = decoded


authorization.ActionAuthenticatorMixin._authenticate_and_authorize_action = _authenticate_with_raw_uri

if __name__ == "__main__":
    main(sys.argv[1:])
