#!/usr/bin/env python3
"""Time Pillow decoding the JPEG files that codecs_bench writes to /tmp, for comparison with the
engine's figure of the same side. Run codecs_bench first.

Usage: /usr/bin/python3 bench/format/jpeg_pillow.py
"""
import io
import statistics
import time

from PIL import Image
import numpy


def main():
    for side in (256, 1024):
        path = f"/tmp/velari_bench_{side}.jpg"
        try:
            data = open(path, "rb").read()
        except FileNotFoundError:
            print(f"{path} is missing: run codecs_bench first")
            continue
        runs = []
        for _ in range(7):
            start = time.perf_counter()
            n = 0
            while time.perf_counter() - start < 0.3:
                pixels = numpy.asarray(Image.open(io.BytesIO(data)).convert("RGB"))
                n += 1
            runs.append((time.perf_counter() - start) / n)
        assert pixels.shape == (side, side, 3)
        print(f"jpeg_decode/pillow/{side}: {statistics.median(runs) * 1e6:.1f} us")


if __name__ == "__main__":
    main()
