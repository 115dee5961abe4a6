#!/usr/bin/env python3
"""Turn Google Benchmark JSON output into ratios against a baseline measured in the same run.

Usage: some_bench --benchmark_format=json | bench/ratios.py
A benchmark named "<group>/baseline:<what>[/args]" is the baseline for every
"<group>/<other>[/args]" with the same arguments. Ratios above 1 mean slower than the baseline.
"""
import json
import sys
from collections import defaultdict


def split(name):
    group, _, rest = name.partition("/")
    kind, _, args = rest.partition("/")
    return group, kind, args


def seconds(b):
    return b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]


def times(report):
    """{(group, kind, args): seconds} of each run; with repetitions, the median."""
    runs = [b for b in report["benchmarks"] if b.get("run_type", "iteration") == "iteration"
            or b.get("aggregate_name") == "median"]
    out = {}
    for b in runs:
        key = split(b["run_name"] if "run_name" in b else b["name"])
        if b.get("aggregate_name") == "median" or key not in out:
            out[key] = seconds(b)
    return out


def ratios(report):
    """[(pair, ratio, baseline)] for every run that has a baseline in its group: time / baseline time."""
    grouped = defaultdict(dict)
    for (group, kind, args), t in times(report).items():
        grouped[(group, args)][kind] = t
    out = []
    for (group, args), kinds in sorted(grouped.items()):
        baselines = {k: v for k, v in kinds.items() if k.startswith("baseline:")}
        for base_name, base_time in baselines.items():
            for kind, t in sorted(kinds.items()):
                if kind.startswith("baseline:"):
                    continue
                out.append((f"{group}/{kind}{'/' + args if args else ''}", t / base_time, base_name[9:]))
    return out


def main():
    for pair, ratio, baseline in ratios(json.load(sys.stdin)):
        print(f"{pair}: {ratio:.2f}x {baseline}")


if __name__ == "__main__":
    main()
