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


def main():
    report = json.load(sys.stdin)
    runs = [b for b in report["benchmarks"] if b.get("run_type", "iteration") == "iteration"
            or b.get("aggregate_name") == "median"]
    times = defaultdict(dict)
    for b in runs:
        group, kind, args = split(b["run_name"] if "run_name" in b else b["name"])
        times[(group, args)][kind] = b["real_time"]
    for (group, args), kinds in sorted(times.items()):
        baselines = {k: v for k, v in kinds.items() if k.startswith("baseline:")}
        for base_name, base_time in baselines.items():
            for kind, t in sorted(kinds.items()):
                if kind.startswith("baseline:"):
                    continue
                print(f"{group}/{kind}{'/' + args if args else ''}: {t / base_time:.2f}x {base_name[9:]}")


if __name__ == "__main__":
    main()
