"""Times scikit-image's skeletonize or thin to a full skeleton.

Usage: skimage_thin.py [--write SKELETON.pbm] IMAGE.pbm skeletonize|thin RUNS
Prints the seconds of each run, one per line, then the skeleton's pixels;
--write also writes the skeleton as a binary PBM file.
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


def write_pbm(path, black):
    height, width = black.shape
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height))
        f.write(np.packbits(black.astype(np.uint8), axis=1).tobytes())


def main():
    args = sys.argv[1:]
    write_path = None
    if len(args) > 2 and args[0] == "--write":
        write_path, args = args[1], args[2:]
    if len(args) != 3:
        raise SystemExit("usage: skimage_thin.py [--write SKELETON.pbm] IMAGE.pbm skeletonize|thin RUNS")
    image = read_pbm(args[0])
    tool = {"skeletonize": skeletonize, "thin": thin}[args[1]]
    runs = int(args[2])
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = tool(image)
        print("%.6f" % (time.perf_counter() - start), flush=True)
    print("pixels %d" % int(np.count_nonzero(result)))
    if write_path is not None and result is not None:
        write_pbm(write_path, result)


main()
