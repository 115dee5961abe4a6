#!/usr/bin/env python3
"""Time opening and checking out an older-format dataset against raw reads of the same objects,
on a local folder and on S3 served by moto, and print the ratios (goal: at most 1.25x the raw
reads). Run with the interpreter that has moto and boto3 (the first python3 on PATH), after
building with -DVELARI_BENCH=ON -DVELARI_TESTS=ON:
    python3 bench/legacy/checkout_vs_raw.py build/release/bench/checkout_bench
"""
import os
import pathlib
import subprocess
import sys

BENCH = pathlib.Path(__file__).resolve().parent.parent
RATIOS = BENCH / "ratios.py"
sys.path.insert(0, str(BENCH / "storage"))
from s3_read_vs_boto3 import moto_bucket  # noqa: E402  the moto helper of the S3 bench


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with moto_bucket() as (endpoint, _):
        env = dict(os.environ, VELARI_BENCH_S3_ENDPOINT=endpoint, VELARI_BENCH_S3_ROOT="bench/legacy")
        out = subprocess.run([sys.argv[1], "--benchmark_format=json"], env=env, check=True,
                             capture_output=True, text=True).stdout
        subprocess.run([sys.executable, str(RATIOS)], input=out, text=True, check=True)


if __name__ == "__main__":
    main()
