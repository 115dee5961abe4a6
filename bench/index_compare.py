#!/usr/bin/python3
"""Set the index layer's searches beside Python baselines on the same data, in one run.

Usage: bench/index_compare.py build/release/bench/index_search_bench [build/release/bench/text_index_bench]
Writes a clustered vector set (100k rows, 64 dimensions) and 100k short documents to a scratch
folder, runs the benchmark binary on them, then measures on the same data:
  - a NumPy brute-force cosine scan (QPS; the exact top 10 it finds is the recall reference),
  - faiss IVF-Flat (inner product on unit rows) at the same probe counts, when python3-faiss is
    installed (a benchmark-only package: scripts/install-bench-deps),
  - SQLite FTS5 bm25() over the same documents (QPS and top-10 overlap with the BM25 ranking).
With the second binary, BM25 is also measured through the inverted index's block files.
Prints QPS, recall@10 and ratios (above 1: velari is faster), then one line per recall target
in bench/ratios.py's convention: velari time per query / faiss time per query at equal recall@10,
each side's QPS interpolated between its probe counts ("inf" when velari never reaches it).
"""
import math
import json
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np  # noqa: E402

ROWS, DIM, GROUPS, QUERIES = 100_000, 64, 500, 200
DOCS, TEXT_QUERIES = 100_000, 200
PROBES = [1, 2, 4, 8, 16, 32, 64]
EQUAL_RECALLS = [0.95, 0.98, 0.99]


def write_vectors(folder):
    rng = np.random.default_rng(1)
    centres = rng.standard_normal((GROUPS, DIM)).astype(np.float32)
    rows = centres[rng.integers(0, GROUPS, ROWS)] + 0.9 * rng.standard_normal((ROWS, DIM)).astype(np.float32)
    queries = centres[rng.integers(0, GROUPS, QUERIES)] + 0.9 * rng.standard_normal((QUERIES, DIM)).astype(np.float32)
    rows.astype(np.float32).tofile(os.path.join(folder, "vectors.f32"))
    queries.astype(np.float32).tofile(os.path.join(folder, "queries.f32"))
    with open(os.path.join(folder, "vectors.meta"), "w") as f:
        f.write(f"{DIM}\n")
    return rows.astype(np.float32), queries.astype(np.float32)


def write_texts(folder):
    rnd = random.Random(2)
    vocabulary = [f"w{i}" for i in range(20_000)]
    weights = [1.0 / (i + 1) for i in range(len(vocabulary))]
    docs = [" ".join(rnd.choices(vocabulary, weights, k=rnd.randint(5, 40))) for _ in range(DOCS)]
    queries = [" ".join(rnd.choices(vocabulary[50:2000], k=2)) for _ in range(TEXT_QUERIES)]
    with open(os.path.join(folder, "docs.txt"), "w") as f:
        f.write("\n".join(docs) + "\n")
    with open(os.path.join(folder, "text_queries.txt"), "w") as f:
        f.write("\n".join(queries) + "\n")
    return docs, queries


def run_velari(binary, folder):
    env = dict(os.environ, VELARI_INDEX_BENCH_DATA=folder)
    out = subprocess.run([binary, "--benchmark_format=json"], env=env, check=True, capture_output=True, text=True)
    results = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        results[b["name"]] = b
    return results


def numpy_scan(rows, queries):
    unit = rows / np.linalg.norm(rows, axis=1, keepdims=True)
    q = queries / np.linalg.norm(queries, axis=1, keepdims=True)
    start = time.perf_counter()
    truth = []
    for v in q:
        scores = unit @ v
        top = np.argpartition(-scores, 10)[:10]
        truth.append(set(top[np.argsort(-scores[top])].tolist()))
    return len(q) / (time.perf_counter() - start), truth, unit, q


def faiss_ivf(unit, q, truth, nlist):
    try:
        import faiss
    except ImportError:
        return None
    faiss.omp_set_num_threads(1)
    quantizer = faiss.IndexFlatIP(DIM)
    index = faiss.IndexIVFFlat(quantizer, DIM, nlist, faiss.METRIC_INNER_PRODUCT)
    index.train(unit)
    index.add(unit)
    out = {}
    for nprobe in PROBES:
        index.nprobe = nprobe
        start = time.perf_counter()
        found = 0
        for i, v in enumerate(q):
            _, ids = index.search(v.reshape(1, -1), 10)
            found += len(truth[i] & set(ids[0].tolist()))
        out[nprobe] = (len(q) / (time.perf_counter() - start), found / (10 * len(q)))
    return out


def qps_at_recall(points, target):
    """QPS at the recall target, interpolated (log QPS, linear recall) between measured points."""
    points = sorted(points)
    if not points or points[-1][0] < target:
        return None
    if points[0][0] >= target:
        return max(q for r, q in points if r >= target)
    for (r0, q0), (r1, q1) in zip(points, points[1:]):
        if r0 <= target <= r1:
            if r1 == r0:
                return max(q0, q1)
            w = (target - r0) / (r1 - r0)
            return math.exp(math.log(q0) * (1 - w) + math.log(q1) * w)
    return None


def sqlite_fts(docs, queries):
    db = sqlite3.connect(":memory:")
    db.execute("CREATE VIRTUAL TABLE docs USING fts5(body)")
    db.executemany("INSERT INTO docs(rowid, body) VALUES (?, ?)", ((i, d) for i, d in enumerate(docs)))
    start = time.perf_counter()
    rankings = []
    for text in queries:
        match = " OR ".join(f'"{w}"' for w in text.split())
        rows = db.execute("SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY bm25(docs) LIMIT 10", (match,))
        rankings.append([r[0] for r in rows])
    return len(queries) / (time.perf_counter() - start), rankings


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        rows, queries = write_vectors(folder)
        docs, text_queries = write_texts(folder)
        velari = run_velari(binary, folder)
        numpy_qps, truth, unit, q = numpy_scan(rows, queries)
        clusters = int(velari["clustered_search/0"]["clusters"])
        print(f"vector search, {ROWS} rows x {DIM}, {clusters} clusters, one thread")
        print(f"  numpy brute force         qps {numpy_qps:10.1f}  recall@10 1.000")
        for name, b in sorted(velari.items()):
            if name.startswith("clustered_search/"):
                probes = name.split("/")[1]
                label = "default probes" if probes == "0" else f"nprobe {probes}"
                print(f"  velari clustered {label:>14} qps {b['qps']:10.1f}  recall@10 {b['recall_at_10']:.3f}"
                      f"  vs numpy x{b['qps'] / numpy_qps:.2f}")
        ivf = faiss_ivf(unit, q, truth, clusters)
        if ivf is None:
            print("  faiss not installed (scripts/install-bench-deps): IVF-Flat comparison skipped")
        else:
            for nprobe, (qps, recall) in ivf.items():
                ours = velari.get(f"clustered_search/{nprobe}")
                versus = f"  velari/faiss qps x{ours['qps'] / qps:.2f}" if ours else ""
                print(f"  faiss IVF-Flat nprobe {nprobe:>4}  qps {qps:10.1f}  recall@10 {recall:.3f}{versus}")
            ours = [(b["recall_at_10"], b["qps"]) for name, b in velari.items()
                    if name.startswith("clustered_search/") and name != "clustered_search/0"]
            theirs = [(recall, qps) for qps, recall in ivf.values()]
            for target in EQUAL_RECALLS:
                a, b = qps_at_recall(ours, target), qps_at_recall(theirs, target)
                ratio = "inf" if a is None else "nan" if b is None else f"{b / a:.2f}"
                print(f"clustered_search/equal_recall_{target}: {ratio}x faiss IVF-Flat")
        print(f"clustered_search/default_probes_recall_at_10: {velari['clustered_search/0']['recall_at_10']:.3f}")
        fts_qps, fts_rankings = sqlite_fts(docs, text_queries)
        with open(os.path.join(folder, "bm25_top10.txt")) as f:
            ours = [[int(x) for x in line.split()] for line in f]
        overlap = sum(len(set(a) & set(b)) for a, b in zip(ours, fts_rankings)) / max(
            1, sum(len(b) for b in fts_rankings))
        bm25_qps = velari["bm25_search"]["qps"]
        print(f"BM25, {DOCS} documents, {TEXT_QUERIES} two-word queries")
        print(f"  sqlite fts5 bm25()  qps {fts_qps:10.1f}")
        print(f"  velari bm25         qps {bm25_qps:10.1f}  x{bm25_qps / fts_qps:.2f}  top-10 overlap {overlap:.3f}")
        print(f"bm25_search/memory_postings: {fts_qps / bm25_qps:.2f}x sqlite fts5")
        if len(sys.argv) > 2:
            index = run_velari(sys.argv[2], folder)
            with open(os.path.join(folder, "bm25_index_top10.txt")) as f:
                ours = [[int(x) for x in line.split()] for line in f]
            overlap = sum(len(set(a) & set(b)) for a, b in zip(ours, fts_rankings)) / max(
                1, sum(len(b) for b in fts_rankings))
            def measured(name):
                return next(b for key, b in index.items() if key.split("/")[0] == name)

            for name, label in (("bm25_index_search", "one query a call"), ("bm25_index_batch", "all in one call")):
                qps = measured(name)["qps"]
                print(f"  velari index files, {label:>16}  qps {qps:10.1f}  x{qps / fts_qps:.2f}"
                      f"  top-10 overlap {overlap:.3f}")
            build = measured("inverted_block_build")["docs_per_second"]
            print(f"  inverted block build of {DOCS} documents: {build:10.1f} documents/s")


if __name__ == "__main__":
    main()
