"""Times scikit-image's skeletonize or thin to a full skeleton.

Usage: skimage_thin.py [--write SKELETON.pbm] IMAGE.pbm skeletonize|thin RUNS
Prints the seconds of each run, one per line, then the skeleton's pixels;
--write also writes the skeleton as a binary PBM file.
"""
import os
import sys
import time

import numpy as np
from skimage.morphology import skeletonize, thin

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "tests"))
import pbm  # noqa: E402  (the project's PBM reader and writer)



def main():
    args = sys.argv[1:]
    write_path = None
    if len(args) > 2 and args[0] == "--write":
        write_path, args = args[1], args[2:]
    if len(args) != 3:
        raise SystemExit("usage: skimage_thin.py [--write SKELETON.pbm] IMAGE.pbm skeletonize|thin RUNS")
    image = pbm.read(args[0])
    tool = {"skeletonize": skeletonize, "thin": thin}[args[1]]
    runs = int(args[2])
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = tool(image)
        print("%.6f" % (time.perf_counter() - start), flush=True)
    print("pixels %d" % int(np.count_nonzero(result)))
    if write_path is not None and result is not None:
        pbm.write(write_path, result)


main()
