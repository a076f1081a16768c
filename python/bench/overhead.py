#!/usr/bin/env python3
"""What thinning.thin costs beyond the plug-in's own run.

Times, side by side and interleaved, on a 4096 x 4096 image of filled disks:
  python  thinning.thin(image) on a NumPy bool array (packing, settings,
          the run, unpacking into a new array),
  entry   one ImageFilter_ExecuteFilter call on the image already packed one
          bit per pixel, with the settings made beforehand (ctypes),
and prints the medians and their ratio, for all cores and for one thread.

    PYTHONPATH=build/release/python python3 python/bench/overhead.py [--repeat N] [--size N]
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))
import c_entry  # noqa: E402
import images  # noqa: E402
import thinning  # noqa: E402


def plugin_path():
    return pathlib.Path(thinning.__file__).parent / "libthinning-filter.so"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--size", type=int, default=4096)
    args = parser.parse_args()

    n = args.size
    image = images.disks(n, n, 190 * n * n // 4096**2, seed=7, radius=(20, 180))
    print(f"image: {n} x {n} filled disks, {image.mean():.0%} object pixels; median of {args.repeat}")
    print("load before:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    plugin = c_entry.Plugin(str(plugin_path()))
    packed = c_entry.pack(image)
    for label, threads in (("all cores", None), ("one thread", 1)):
        run = plugin.prepare(packed, n, 0, multi_core=threads != 1)
        contenders = {
            "python": lambda: thinning.thin(image, threads=threads),
            "entry": run.execute,
        }
        times = {name: [] for name in contenders}
        for _ in range(args.repeat):
            for name, call in contenders.items():
                start = time.perf_counter()
                call()
                times[name].append(time.perf_counter() - start)
        same = np.array_equal(thinning.thin(image, threads=threads), c_entry.unpack(run.output(), n))
        run.release()
        medians = {name: statistics.median(t) for name, t in times.items()}
        print(f"{label}: python {medians['python'] * 1e3:.1f} ms, entry point {medians['entry'] * 1e3:.1f} ms, "
              f"ratio {medians['python'] / medians['entry']:.3f} (same image: {same})")
        for name, t in times.items():
            print(f"    {name:6s} runs (ms): " + " ".join(f"{x * 1e3:.1f}" for x in t))
    pack_unpack = [0.0] * args.repeat
    for i in range(args.repeat):
        start = time.perf_counter()
        thinning.thin(image, 0)
        pack_unpack[i] = time.perf_counter() - start
    print(f"packing and unpacking alone (max_num_iter=0): {statistics.median(pack_unpack) * 1e3:.1f} ms")
    print("load after: ", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()
