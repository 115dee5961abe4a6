#!/usr/bin/env python3
"""Times numpy.fromfile and a memory-mapped numpy.load of the static float32 data file that
datafile_bench writes, each summed, against the engine's whole-file read and sum from the same run.

Usage: bench/format/datafile_numpy.py build/release/bench/datafile_bench
"""
import json
import subprocess
import sys
import timeit

import numpy as np


def main():
    binary = sys.argv[1]
    report = json.loads(subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=datafile_static/"],
                                       check=True, capture_output=True, text=True).stdout)
    engine = next(b for b in report["benchmarks"] if b["name"].startswith("datafile_static/engine"))
    engine_s = engine["real_time"] / {"ms": 1e3, "us": 1e6, "ns": 1e9}[engine["time_unit"]]
    with open("/tmp/velari_bench_datafile/latest.txt") as f:
        path, offset, rows, width = f.read().split()
    offset, rows, width = int(offset), int(rows), int(width)
    npy = "/tmp/velari_bench_datafile/same.npy"
    np.save(npy, np.fromfile(path, dtype=np.float32, offset=offset).reshape(rows, width))

    def fromfile():
        return float(np.fromfile(path, dtype=np.float32, offset=offset).reshape(rows, width).sum())

    def mapped():
        a = np.load(npy, mmap_mode="r")
        return float(a.sum())  # a mapped array is only read when touched

    for name, f in (("numpy.fromfile + sum", fromfile), ("numpy.load(mmap_mode='r') + sum", mapped)):
        runs = timeit.repeat(f, number=1, repeat=7)
        print(f"datafile_static/engine: {engine_s / min(runs):.2f}x {name}")


if __name__ == "__main__":
    main()
