import subprocess
import sys
import urllib.error
import urllib.request


def test_module_imports_under_its_interpreter():
    import _velari

    assert _velari.__name__ == "_velari"
    assert isinstance(_velari.__version__, str)


def test_module_refuses_nothing_it_was_built_for():
    # A second interpreter of the same version imports the module from a clean process.
    import _velari

    result = subprocess.run([sys.executable, "-c", "import _velari"], capture_output=True, text=True,
                            env={"PYTHONPATH": str(__import__("pathlib").Path(_velari.__file__).parent)})
    assert result.returncode == 0, result.stderr


def test_loopback_peer_fixture_serves_http(loopback_peer):
    peer = loopback_peer("http.server", [sys.executable, "-m", "http.server", "{port}", "--bind", "127.0.0.1"])
    try:
        urllib.request.urlopen(peer.endpoint + "/missing", timeout=5)
    except urllib.error.HTTPError as e:
        assert e.code == 404
    assert "/missing" in peer.log_text()
