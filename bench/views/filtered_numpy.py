#!/usr/bin/env python3
"""Times NumPy fancy indexing of the rows filtered_bench reads, against the engine's filtered range
read of the same run.

Usage: bench/views/filtered_numpy.py build/release/bench/filtered_bench
"""
import json
import subprocess
import sys
import timeit

import numpy as np

ROWS, WIDTH = 200000, 64


def main():
    report = json.loads(subprocess.run([sys.argv[1], "--benchmark_format=json", "--benchmark_filter=engine"],
                                       check=True, capture_output=True, text=True).stdout)
    scale = {"ms": 1e3, "us": 1e6, "ns": 1e9}
    source = np.random.default_rng(3).integers(0, 1000, size=(ROWS, WIDTH)).astype(np.float32)
    rng = np.random.default_rng(4)
    picks = {"0": rng.permutation(np.arange(0, ROWS, 2)), "1": rng.permutation(np.arange(0, ROWS, 16))}
    for b in report["benchmarks"]:
        arg = b["name"].rsplit("/", 1)[1]
        engine_s = b["real_time"] / scale[b["time_unit"]]
        idx = picks[arg]
        numpy_s = min(timeit.repeat(lambda: source[idx], number=1, repeat=9))
        print(f"{b['name']}: {engine_s / numpy_s:.2f}x numpy fancy indexing")


if __name__ == "__main__":
    main()
