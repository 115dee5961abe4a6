#!/usr/bin/python3
"""Compare the array library's vector functions and views with NumPy on data of the same sizes.

Usage: bench/nd_vector_numpy.py [build/release/bench]
Runs the benchmark binaries vector_bench and elementwise_bench (median of several repetitions),
times the equivalent NumPy expression the same way, and prints one table of nd time / NumPy
time (below 1 means faster than NumPy). Both sides run on one thread. NumPy has no bfloat16:
the bfloat16 conversions are compared with NumPy's float16 astype.
"""
import json
import os
import statistics
import subprocess
import sys
import time

os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np  # noqa: E402  (thread count must be set first)

DIM = 128
POPCOUNT = np.array([bin(i).count("1") for i in range(256)], dtype=np.uint8)


def median_time(fn, repeats=7):
    fn()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def numpy_case(group, kind, arg):
    rng = np.random.default_rng(1)
    if group == "matmul":
        a = rng.standard_normal((arg, arg), dtype=np.float32)
        b = rng.standard_normal((arg, arg), dtype=np.float32)
        return "a @ b", lambda: a @ b
    if group == "cosine":
        m = rng.standard_normal((arg, DIM), dtype=np.float32)
        q = rng.standard_normal(DIM, dtype=np.float32)
        return "(M @ q) / (norm(M, axis=1) * norm(q))", \
            lambda: (m @ q) / (np.linalg.norm(m, axis=1) * np.linalg.norm(q))
    if group == "hamming":
        m = rng.integers(0, 256, (arg, DIM), dtype=np.uint8)
        q = rng.integers(0, 256, DIM, dtype=np.uint8)
        return "popcount[M ^ q].sum(axis=1)", lambda: POPCOUNT[np.bitwise_xor(m, q)].sum(axis=1, dtype=np.uint16)
    if group == "reduce":
        if kind == "nd_sum_int32":
            a = (np.arange(arg) % 1000).astype(np.int32)
            return "np.sum(int32)", lambda: np.sum(a, dtype=np.int32)
        a = rng.standard_normal(arg, dtype=np.float32)
        expressions = {
            "nd_sum": ("np.sum", lambda: np.sum(a)),
            "nd_amax": ("np.max", lambda: np.max(a)),
            "nd_norm": ("np.linalg.norm", lambda: np.linalg.norm(a)),
            "nd_linf_norm": ("np.max(np.abs(a))", lambda: np.max(np.abs(a))),
        }
        return expressions[kind]
    if group == "convert":
        f32 = rng.standard_normal(arg, dtype=np.float32)
        f16 = f32.astype(np.float16)
        expressions = {
            "float32_to_float16": ("float32.astype(float16)", lambda: f32.astype(np.float16)),
            "float16_to_float32": ("float16.astype(float32)", lambda: f16.astype(np.float32)),
            "float32_to_bfloat16": ("float32.astype(float16) (no bfloat16 in NumPy)", lambda: f32.astype(np.float16)),
            "bfloat16_to_float32": ("float16.astype(float32) (no bfloat16 in NumPy)", lambda: f16.astype(np.float32)),
        }
        return expressions[kind]
    if group == "views":
        return views_case(kind, arg)
    if group == "cast":
        source, target = kind.split("_to_")
        types = {"bool": np.bool_, "uint8": np.uint8, "int16": np.int16, "int32": np.int32, "int64": np.int64,
                 "float16": np.float16, "float32": np.float32, "float64": np.float64,
                 "bfloat16": np.float16}  # no bfloat16 in NumPy: float16 stands in
        values = rng.standard_normal(arg)
        if source == "bool":
            a = rng.integers(0, 2, arg).astype(np.bool_)
        elif source in ("uint8", "int16", "int32", "int64"):
            a = (values * 100).astype(types[source])
        else:
            a = values.astype(types[source])
        note = " (float16 for bfloat16)" if target == "bfloat16" else ""
        return f"{source}.astype({target}){note}", lambda: a.astype(types[target])
    return None


def views_case(kind, arg):
    rows = arg // 1024
    if kind == "slice_eval":
        a = np.arange(rows * 1024, dtype=np.float64).reshape(rows, 1024)
        return "np.ascontiguousarray(a[::2, ::-1])", lambda: np.ascontiguousarray(a[::2, ::-1])
    if kind == "stack2_eval":
        a = np.arange(rows // 2 * 1024, dtype=np.float64).reshape(rows // 2, 1024)
        b = np.arange((rows - rows // 2) * 1024, dtype=np.float64).reshape(rows - rows // 2, 1024)
        return "np.concatenate([a, b])", lambda: np.concatenate([a, b])
    if kind == "stack100_eval":
        parts = [np.arange(rows // 100 * 1024, dtype=np.float64).reshape(rows // 100, 1024) for _ in range(100)]
        return "np.concatenate(100 parts)", lambda: np.concatenate(parts)
    if kind in ("strided_fancy", "index_first_axis"):
        a = np.arange(arg * 128, dtype=np.float32).reshape(arg, 128)
        idx = np.random.default_rng(1).integers(0, arg, arg // 10 if kind == "strided_fancy" else 10000)
        if kind == "strided_fancy":
            return "a[idx][:, 1:5]", lambda: a[idx][:, 1:5]
        return "a[idx]", lambda: a[idx]
    return None


# The benchmark binaries and the cases of each that have a NumPy counterpart.
BINARIES = [("vector_bench", "matmul/nd|cosine|hamming|reduce"), ("elementwise_bench", "convert|cast"),
            ("views_bench", "views/")]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench"
    if os.path.basename(folder).endswith("_bench"):
        folder = os.path.dirname(folder)  # a binary named, as before: use its folder
    benchmarks = []
    for binary, cases in BINARIES:
        out = subprocess.run([os.path.join(folder, binary), f"--benchmark_filter={cases}",
                              "--benchmark_repetitions=5", "--benchmark_format=json"],
                             check=True, capture_output=True, text=True).stdout
        benchmarks += json.loads(out)["benchmarks"]
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    print(f"{'case':<36} {'nd / NumPy':>10}  {'nd ms':>9}  {'NumPy ms':>9}  NumPy expression")
    for b in benchmarks:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
        group, kind, arg = name.split("/")
        case = numpy_case(group, kind, int(arg))
        if case is None:
            continue
        expression, fn = case
        nd_seconds = b["real_time"] * unit[b["time_unit"]]
        numpy_seconds = median_time(fn)
        print(f"{name:<36} {nd_seconds / numpy_seconds:>10.2f}  {nd_seconds * 1e3:>9.3f}  "
              f"{numpy_seconds * 1e3:>9.3f}  {expression}")


if __name__ == "__main__":
    main()
