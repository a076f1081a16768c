"""Runs every thinning tool on the same images and prints the comparison.

Usage: compare.py --tools DIR --images DIR --plugin LIB --bench-kernel PROG --out DIR [--quick]

DIR of --tools holds the built drivers (ours_thin, opencv_thin,
leptonica_thin); skimage_thin.py runs with the system python3. Writes
results.md, chart.png and the raw figures (chart.dat) into --out, and prints
the Markdown tables.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# A tool whose first run takes longer than this runs only once on that image.
SLOW_RUN_SECONDS = 30.0
# A tool whose time on the 4096 disks, scaled by 16, would pass this is not
# run on the 8192 disks at all. (The peers slow down far more than the 4
# times the pixels on the larger image: caches no longer hold it.)
SKIP_8192_SECONDS = 900.0
SCALE_4096_TO_8192 = 16


def run_tool(command, runs):
    """Runs the driver; returns (seconds of each run, passes or None, pixels).

    The first run goes alone, so that a slow tool can stop after it."""
    times, passes, pixels = [], None, None
    for count in (1, runs - 1):
        if count <= 0 or (times and times[0] > SLOW_RUN_SECONDS):
            break
        out = subprocess.run(command + [str(count)], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("passes "):
                passes = int(line.split()[1])
            elif line.startswith("pixels "):
                pixels = int(line.split()[1])
            elif line.startswith("warning"):
                print("  " + line, file=sys.stderr)
            else:
                times.append(float(line))
    return times, passes, pixels


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--bench-kernel", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="2048 disks only, for a first look")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    images = ["disks_2048", "disks_4096", "strokes_4096", "disks_8192"]
    if args.quick:
        images = ["disks_2048"]
    tools = [
        ("thinning-filter", "word kernel", "1", [os.path.join(args.tools, "ours_thin"), args.plugin, "{img}", "1"]),
        ("thinning-filter", "word kernel", "all", [os.path.join(args.tools, "ours_thin"), args.plugin, "{img}", "all"]),
        ("thinning-filter", "preserve topology", "1",
         [os.path.join(args.tools, "ours_thin"), args.plugin, "{img}", "1", "topology"]),
        ("thinning-filter", "preserve topology", "all",
         [os.path.join(args.tools, "ours_thin"), args.plugin, "{img}", "all", "topology"]),
        ("OpenCV ximgproc", "Zhang-Suen", "1", [os.path.join(args.tools, "opencv_thin"), "{img}", "zhangsuen"]),
        ("OpenCV ximgproc", "Guo-Hall", "1", [os.path.join(args.tools, "opencv_thin"), "{img}", "guohall"]),
        ("Leptonica", "pixThinConnected", "1", [os.path.join(args.tools, "leptonica_thin"), "{img}"]),
        ("scikit-image", "skeletonize", "1", ["/usr/bin/python3", os.path.join(HERE, "skimage_thin.py"), "{img}", "skeletonize"]),
        ("scikit-image", "thin", "1", ["/usr/bin/python3", os.path.join(HERE, "skimage_thin.py"), "{img}", "thin"]),
    ]
    cores = os.cpu_count()
    rows, notes = [], []
    time_4096 = {}
    for image in images:
        path = os.path.join(args.images, image + ".pbm")
        side = int(image.split("_")[1])
        megapixels = side * side / 1e6
        ours_single = None
        for tool, variant, threads, template in tools:
            key = (tool, variant, threads)
            expected = SCALE_4096_TO_8192 * time_4096.get(key, 0.0)
            if image == "disks_8192" and expected > SKIP_8192_SECONDS:
                notes.append("%s %s on %s: not run (about %.0f s expected from the 4096 disks)"
                             % (tool, variant, image, expected))
                continue
            command = [path if part == "{img}" else part for part in template]
            started = time.time()
            times, passes, pixels = run_tool(command, args.runs)
            median = statistics.median(times)
            if image == "disks_4096":
                time_4096[key] = median
            if len(times) < args.runs:
                notes.append("%s %s on %s: %d run(s) only, the first took %.1f s"
                             % (tool, variant, image, len(times), times[0]))
            if tool == "thinning-filter" and variant == "word kernel" and threads == "1":
                ours_single = median
            rows.append({"image": image, "tool": tool, "variant": variant,
                         "threads": cores if threads == "all" else 1, "median": median,
                         "runs": len(times), "mpps": megapixels / median, "passes": passes,
                         "pixels": pixels, "ours": ours_single})
            # Kept as it comes, so that an interrupted run still leaves its figures.
            with open(os.path.join(args.out, "rows.json"), "w") as f:
                json.dump(rows, f, indent=1)
            print("  %-13s %-16s %-16s threads %-3s %9.4f s (%d runs, %.0f s wall)"
                  % (image, tool, variant, threads, median, len(times), time.time() - started),
                  file=sys.stderr, flush=True)

    # Our single-pass throughput against the memcpy bound, from the same run.
    # Repetitions interleaved at random, so that a busy moment of the machine
    # does not fall on one kernel only.
    bench = subprocess.run([args.bench_kernel, "--benchmark_format=json", "--benchmark_repetitions=10",
                            "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.1",
                            "--benchmark_report_aggregates_only=true"],
                           check=True, capture_output=True, text=True).stdout
    kernel = {}
    for b in json.loads(bench)["benchmarks"]:
        if b.get("aggregate_name") == "median" and "error_occurred" not in b:
            kernel[b["run_name"]] = b
    memcpy = kernel.get("BM_MemcpyBound")

    lines = ["## Time to a full skeleton (%d logical processors)" % cores, "",
             "| image | tool | variant | threads | median time (s) | runs | megapixels/s | passes | time / ours, 1 thread |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        ratio = r["median"] / r["ours"] if r["ours"] else float("nan")
        lines.append("| %s | %s | %s | %d | %.4f | %d | %.1f | %s | %.1f |"
                     % (r["image"], r["tool"], r["variant"], r["threads"], r["median"], r["runs"],
                        r["mpps"], r["passes"] if r["passes"] is not None else "-", ratio))
    lines += ["", "Passes are counted by the plug-in runs only; the other tools do not report theirs.",
              "The last column is the tool's time over the plug-in's single-thread time on the same image."]
    if notes:
        lines += [""] + ["- " + n for n in notes]

    lines += ["", "## One pass, one thread, 8192 x 8192 disks, against the memcpy bound", "",
              "| kernel | median time (ms) | gigapixels/s | x table kernel | share of the memcpy bound |",
              "|---|---|---|---|---|"]
    table = kernel.get("BM_Pass/table")
    for name in ("BM_Pass/table", "BM_Pass/portable", "BM_Pass/avx2", "BM_Pass/avx512", "BM_MemcpyBound"):
        b = kernel.get(name)
        if b is None:
            continue
        ms = b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1e6
        lines.append("| %s | %.2f | %.2f | %s | %s |"
                     % (name.replace("BM_Pass/", "").replace("BM_MemcpyBound", "memcpy, one image in and one out"),
                        ms, 8192 * 8192 / (ms * 1e-3) / 1e9,
                        "%.1f" % (table["real_time"] / b["real_time"]) if table else "-",
                        "%.2f" % (memcpy["real_time"] / b["real_time"]) if memcpy else "-"))

    # All cores against the bandwidth bound: passes x one image in and one out.
    if memcpy:
        per_pass = memcpy["real_time"] / 1e3 / (8192 * 8192)  # seconds per pixel of one pass
        lines += ["", "## All cores against the bandwidth bound", "",
                  "| image | passes | bound (s) | all cores (s) | x bound | speed-up over 1 thread |",
                  "|---|---|---|---|---|---|"]
        for r in rows:
            if r["tool"] != "thinning-filter" or r["threads"] == 1 or not r["passes"]:
                continue
            if r["variant"] != "word kernel":  # a pass of the other rule is two steps
                continue
            side = int(r["image"].split("_")[1])
            bound = r["passes"] * per_pass * side * side
            lines.append("| %s | %d | %.4f | %.4f | %.1f | %.2f |"
                         % (r["image"], r["passes"], bound, r["median"], r["median"] / bound,
                            r["ours"] / r["median"]))

    text = "\n".join(lines) + "\n"
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    print(text)
    write_chart(rows, args.out)


def write_chart(rows, out):
    """A bar chart of megapixels/s per tool, one group of bars per image."""
    images = list(dict.fromkeys(r["image"] for r in rows))
    series = list(dict.fromkeys((r["tool"], r["variant"], r["threads"]) for r in rows))
    data = os.path.join(out, "chart.dat")
    with open(data, "w") as f:
        f.write("image " + " ".join('"%s %s, %d thr"' % s for s in series) + "\n")
        for image in images:
            values = []
            for s in series:
                match = [r for r in rows if r["image"] == image and (r["tool"], r["variant"], r["threads"]) == s]
                values.append("%.4f" % match[0]["mpps"] if match else "NaN")
            f.write(image + " " + " ".join(values) + "\n")
    script = os.path.join(out, "chart.gp")
    with open(script, "w") as f:
        f.write('set terminal png size 1400,700 noenhanced\nset output "%s"\n' % os.path.join(out, "chart.png"))
        f.write('set title "Time to a full skeleton, as megapixels per second (log scale)"\n')
        f.write("set style data histograms\nset style histogram clustered gap 1\n")
        f.write("set style fill solid 0.8 border -1\nset logscale y\nset yrange [0.01:*]\n")
        f.write('set ylabel "megapixels/s"\nset key outside right top\nset grid ytics\n')
        f.write('plot for [i=2:%d] "%s" using i:xtic(1) title columnheader(i)\n' % (len(series) + 1, data))
    subprocess.run(["gnuplot", script], check=True)
    print("chart: " + os.path.join(out, "chart.png"))


main()
