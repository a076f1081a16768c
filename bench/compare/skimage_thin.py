"""Times scikit-image's skeletonize or thin to a full skeleton.

Usage: skimage_thin.py IMAGE.pbm skeletonize|thin RUNS
Prints the seconds of each run, one per line, then the skeleton's pixels.
"""
import sys
import time

import numpy as np
from skimage.morphology import skeletonize, thin


def read_pbm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    if fields[0] != b"P4":
        raise SystemExit(path + ": not a binary PBM file")
    width, height = int(fields[1]), int(fields[2])
    rows = np.frombuffer(data, np.uint8, (width + 7) // 8 * height, pos)
    bits = np.unpackbits(rows.reshape(height, -1), axis=1)[:, :width]
    return bits.astype(bool)  # True = black = object


def main():
    image = read_pbm(sys.argv[1])
    tool = {"skeletonize": skeletonize, "thin": thin}[sys.argv[2]]
    runs = int(sys.argv[3])
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = tool(image)
        print("%.6f" % (time.perf_counter() - start), flush=True)
    print("pixels %d" % int(np.count_nonzero(result)))


main()
