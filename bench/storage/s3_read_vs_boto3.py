#!/usr/bin/env python3
"""Read 1,000 objects from moto through the engine and through boto3, and print the ratios.

moto is slow, so this measures the engine's overhead per request against boto3's on the same
server, not S3's speed. Both sides read every object once in a row and once all at once (boto3
with a pool of 32 threads). Run with the interpreter that has moto and boto3 (the first python3
on PATH), after building with -DVELARI_BENCH=ON:
    python3 bench/storage/s3_read_vs_boto3.py build/release/bench/s3_read_bench
"""
import concurrent.futures
import contextlib
import json
import os
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

import boto3

COUNT = 1000
SIZE = 16 * 1024
ROUNDS = 3


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_ready(endpoint, deadline):
    while time.time() < deadline:
        try:
            urllib.request.urlopen(endpoint + "/moto-api/", timeout=1)
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("moto did not start")


@contextlib.contextmanager
def moto_bucket(bucket="bench"):
    """Start moto on a free loopback port, create `bucket`, yield the endpoint and a boto3 client."""
    port = free_port()
    endpoint = f"http://127.0.0.1:{port}"
    server = subprocess.Popen([sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_ready(endpoint, time.time() + 30)
        s3 = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                          aws_access_key_id="bench", aws_secret_access_key="bench")
        s3.create_bucket(Bucket=bucket)
        yield endpoint, s3
    finally:
        server.terminate()
        server.wait(timeout=10)


def median_seconds(run):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with moto_bucket() as (endpoint, s3):
        payload = os.urandom(SIZE)
        keys = [f"objects/{i:05}" for i in range(COUNT)]
        with concurrent.futures.ThreadPoolExecutor(32) as pool:
            list(pool.map(lambda k: s3.put_object(Bucket="bench", Key=k, Body=payload), keys))

        def boto3_sequential():
            assert sum(len(s3.get_object(Bucket="bench", Key=k)["Body"].read()) for k in keys) == COUNT * SIZE

        def boto3_concurrent():
            with concurrent.futures.ThreadPoolExecutor(32) as pool:
                read = pool.map(lambda k: len(s3.get_object(Bucket="bench", Key=k)["Body"].read()), keys)
                assert sum(read) == COUNT * SIZE

        baseline = {"sequential": median_seconds(boto3_sequential), "concurrent": median_seconds(boto3_concurrent)}
        env = dict(os.environ, VELARI_BENCH_S3_ENDPOINT=endpoint, VELARI_BENCH_S3_ROOT="bench/objects",
                   VELARI_BENCH_S3_COUNT=str(COUNT))
        out = subprocess.run([sys.argv[1], "--benchmark_format=json"], env=env, check=True,
                             capture_output=True, text=True).stdout
        engine = {b["name"].split("/")[0].removeprefix("engine_"): b["real_time"] / 1000.0
                  for b in json.loads(out)["benchmarks"]}
        for kind in ("sequential", "concurrent"):
            print(f"s3 read {COUNT} x {SIZE // 1024} KiB, {kind}: engine {engine[kind]:.3f} s, "
                  f"boto3 {baseline[kind]:.3f} s, ratio {engine[kind] / baseline[kind]:.2f}x boto3")


if __name__ == "__main__":
    main()
