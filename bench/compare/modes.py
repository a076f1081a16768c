"""The two rules of the plug-in side by side, and scikit-image's skeletonize,
interleaved: round after round, every contender once on each image, so that a
busy moment of a shared machine falls on all of them alike.

Usage: modes.py --tools DIR --plugin LIB --images DIR [--rounds N] [IMAGE ...]

IMAGE names a .pbm of --images without its extension (default: disks_2048,
disks_4096, strokes_4096). Prints a Markdown table: median seconds to a full
skeleton over the rounds, and each median over the filter's own rule on one
thread.
"""
import argparse
import os
import statistics
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def seconds(command):
    out = subprocess.run(command + ["1"], check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] in ("passes", "pixels"):
            figures[parts[0]] = int(parts[1])
        elif len(parts) == 1:
            figures["seconds"] = float(parts[0])
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("names", nargs="*", default=["disks_2048", "disks_4096", "strokes_4096"])
    args = parser.parse_args()
    ours = os.path.join(args.tools, "ours_thin")
    contenders = [
        ("filter's own rule", "1", [ours, args.plugin, "{img}", "1"]),
        ("preserve topology", "1", [ours, args.plugin, "{img}", "1", "topology"]),
        ("filter's own rule", "all", [ours, args.plugin, "{img}", "all"]),
        ("preserve topology", "all", [ours, args.plugin, "{img}", "all", "topology"]),
        ("scikit-image skeletonize", "1",
         ["/usr/bin/python3", os.path.join(HERE, "skimage_thin.py"), "{img}", "skeletonize"]),
    ]
    lines = ["| image | contender | threads | median (s) | min (s) | max (s) | rounds | pixels "
             "| / own rule, 1 thread |", "|---|---|---|---|---|---|---|---|---|"]
    for name in args.names:
        path = os.path.join(args.images, name + ".pbm")
        times = {i: [] for i in range(len(contenders))}
        pixels = {}
        for _ in range(args.rounds):
            for i, (_, _, template) in enumerate(contenders):
                figures = seconds([path if part == "{img}" else part for part in template])
                times[i].append(figures["seconds"])
                pixels[i] = figures.get("pixels")
        base = statistics.median(times[0])
        for i, (label, threads, _) in enumerate(contenders):
            t = times[i]
            lines.append("| %s | %s | %s | %.4f | %.4f | %.4f | %d | %s | %.2f |"
                         % (name, label, "all (%d)" % os.cpu_count() if threads == "all" else "1",
                            statistics.median(t), min(t), max(t), len(t), pixels[i],
                            statistics.median(t) / base))
    print("\n".join(lines))


main()
