"""Shared fixtures: the built module on the path, and loopback peers for storage tests."""
import contextlib
import os
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VELARI_BUILD_DIR", ROOT / "build" / "release"))
if str(BUILD / "python") not in sys.path:
    sys.path.insert(0, str(BUILD / "python"))


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def in_ci():
    return os.environ.get("CI") == "true"


class LoopbackPeer:
    """A server process on a free port of 127.0.0.1, probed until it accepts connections."""

    def __init__(self, name, command, ready_timeout=30.0, cwd=None, env=None):
        self.name = name
        self.port = free_loopback_port()
        self.command = [arg.replace("{port}", str(self.port)) for arg in command]
        self.log = tempfile.NamedTemporaryFile(prefix="velari-peer-", delete=False)
        self.process = subprocess.Popen(
            self.command, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            cwd=cwd, env=env)
        deadline = time.monotonic() + ready_timeout
        while not self._accepts():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"peer {name} did not become ready:\n{self.log_text()}")
            time.sleep(0.02)

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.port}"

    def _accepts(self):
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
            return True
        return False

    def log_text(self):
        return Path(self.log.name).read_text(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=2)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.log.name)


@pytest.fixture(scope="session")
def loopback_peer():
    """Start peers by name and command; all are stopped at the end of the session.

    A missing program skips the test locally and fails it under CI.
    """
    started = []

    def start(name, command, **kwargs):
        program = command[0]
        if not (os.path.isabs(program) and os.access(program, os.X_OK)) and not _on_path(program):
            message = f"peer {name} is not installed ({program})"
            if in_ci():
                pytest.fail(message)
            pytest.skip(message)
        peer = LoopbackPeer(name, command, **kwargs)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.stop()


def _on_path(program):
    return any(os.access(os.path.join(d, program), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep))


def _run_in_forked_child(child):
    """Fork; the child runs `child()` and hands its text back through a pipe. Returns that text
    once the child has exited with status 0."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.close(read_end)
            os.write(write_end, child().encode())
            code = 0
        finally:
            os._exit(code)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        text = pipe.read().decode()
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    return text


@pytest.fixture
def forked_child():
    """Run a function in a forked child and get back the text it returns."""
    return _run_in_forked_child
