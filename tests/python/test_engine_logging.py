import logging
import threading

import _velari


class Collect(logging.Handler):
    """Keeps the records it is handed and signals when `expected` have arrived."""

    def __init__(self, expected):
        super().__init__(level=logging.NOTSET)
        self.expected = expected
        self.records = []
        self.arrived = threading.Event()

    def emit(self, record):
        self.records.append((record.name, record.levelno, record.getMessage()))
        if len(self.records) >= self.expected:
            self.arrived.set()


def collect_from(logger_name, expected):
    handler = Collect(expected)
    logger = logging.getLogger(logger_name)
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    return logger, handler


def test_engine_records_reach_python_logging_in_order_with_mapped_levels():
    logger, handler = collect_from("velari.storage.s3", 6)
    try:
        for level, text in [(0, "debug"), (1, "info"), (2, "warning"), (3, "error"), (4, "other"),
                            (1, "caf\u00e9 \u2713")]:
            _velari._log(level, "velari.storage.s3", text)
        assert handler.arrived.wait(timeout=10)
    finally:
        logger.removeHandler(handler)
    assert handler.records == [
        ("velari.storage.s3", logging.DEBUG, "debug"),
        ("velari.storage.s3", logging.INFO, "info"),
        ("velari.storage.s3", logging.WARNING, "warning"),
        ("velari.storage.s3", logging.CRITICAL, "error"),
        ("velari.storage.s3", logging.ERROR, "other"),
        ("velari.storage.s3", logging.INFO, "caf\u00e9 \u2713"),
    ]


def test_a_forked_child_logs_through_its_own_sink(forked_child):
    def child():
        logger, handler = collect_from("velari.child", 1)
        _velari._log(1, "velari.child", "from the child")
        assert handler.arrived.wait(timeout=10)
        return repr(handler.records)

    assert forked_child(child) == repr([("velari.child", logging.INFO, "from the child")])
    # The parent's sink was rebuilt too.
    logger, handler = collect_from("velari.parent", 1)
    try:
        _velari._log(2, "velari.parent", "after the fork")
        assert handler.arrived.wait(timeout=10)
    finally:
        logger.removeHandler(handler)
    assert handler.records == [("velari.parent", logging.WARNING, "after the fork")]


def test_records_logged_just_before_exit_are_not_lost():
    import subprocess
    import sys
    from pathlib import Path

    script = ("import logging, sys, _velari\n"
              "logging.basicConfig(level=logging.DEBUG, stream=sys.stdout, format='%(name)s %(levelname)s %(message)s')\n"
              "for k in range(3):\n"
              "    _velari._log(1, 'velari.vyn', f'line {k}')\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                            env={"PYTHONPATH": str(Path(_velari.__file__).parent)})
    assert result.returncode == 0, result.stderr
    assert result.stdout == "velari.vyn INFO line 0\nvelari.vyn INFO line 1\nvelari.vyn INFO line 2\n"
