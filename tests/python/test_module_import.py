import subprocess
import sys
import urllib.error
import urllib.request
from pathlib import Path

import _velari


def test_module_imports_under_its_interpreter():
    assert _velari.__name__ == "_velari"
    assert isinstance(_velari.__version__, str)
    assert hasattr(_velari, "core") and hasattr(_velari, "types")


def test_module_refuses_nothing_it_was_built_for():
    # A second interpreter of the same version imports the module from a clean process.
    result = subprocess.run([sys.executable, "-c", "import _velari; print(_velari._run_on_queues(1))"],
                            capture_output=True, text=True, timeout=60,
                            env={"PYTHONPATH": str(Path(_velari.__file__).parent)})
    assert result.returncode == 0, result.stderr
    assert result.stdout == "4\n"


def test_import_builds_the_table_of_log_operations():
    for name in ["createColumn", "deleteRows", "addBlock", "createBranch", "mergeBranch", "deleteTag",
                 "setMetadata", "addClusteredBlock", "addInvertedBlock", "addMatrixBlock", "dropIndex"]:
        assert _velari._has_log_operation(name), name
    assert not _velari._has_log_operation("noSuchOperation")


def test_import_starts_the_engine_queues():
    assert _velari._run_on_queues(10) == 13


def _fork_and_use_module(forked_child, prepare_first):
    if prepare_first:
        _velari.__prepare_atfork()

    def child():
        answer = _velari._run_on_queues(100)
        text = str(_velari.types.Struct({"b": "int8", "a": "text"}))
        return f"{answer}|{text}|{_velari._has_log_operation('addBlock')}"

    assert forked_child(child) == "103|a: text\nb: int8|True"
    # The parent's queues were rebuilt too.
    assert _velari._run_on_queues(5) == 8


def test_forked_child_and_parent_keep_working_engines(forked_child):
    _fork_and_use_module(forked_child, prepare_first=False)


def test_fork_after_prepare_atfork_keeps_working_engines(forked_child):
    _fork_and_use_module(forked_child, prepare_first=True)
    _velari.__prepare_atfork()
    _velari.__prepare_atfork()  # a second call finds nothing to stop
    _fork_and_use_module(forked_child, prepare_first=False)


def test_loopback_peer_fixture_serves_http(loopback_peer):
    peer = loopback_peer("http.server", [sys.executable, "-m", "http.server", "{port}", "--bind", "127.0.0.1"])
    try:
        urllib.request.urlopen(peer.endpoint + "/missing", timeout=5)
    except urllib.error.HTTPError as e:
        assert e.code == 404
    assert "/missing" in peer.log_text()
