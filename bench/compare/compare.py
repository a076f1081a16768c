"""Runs every thinning tool on the same images and prints the comparison.

Usage: compare.py --tools DIR --images DIR --plugin LIB --bench-thinning PROG
                  [--bench-rules PROG] --out DIR [--quick] [--image NAME ...]

DIR of --tools holds the built drivers (ours_thin, opencv_thin,
leptonica_thin); skimage_thin.py runs with the system python3. A peer whose
rule the plug-in has (scikit-image's skeletonize and thin, OpenCV's Zhang-Suen
and Guo-Hall) runs interleaved with the plug-in's row of that rule, round
after round, and the two skeletons of every round are compared pixel for
pixel. --bench-rules runs the per-pass benchmark of every rule. Writes
results.md, chart.png and the raw figures (chart.dat) into --out, and prints
the Markdown tables.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "tests"))
import pbm  # noqa: E402  (the project's PBM reader and writer)

HERE = os.path.dirname(os.path.abspath(__file__))

# A tool whose first run takes longer than this runs only once on that image.
SLOW_RUN_SECONDS = 60.0
# A tool whose time on the 4096 disks, scaled by 16, would pass this is not
# run on the 8192 disks at all. (The peers slow down far more than the 4
# times the pixels on the larger image: caches no longer hold it.)
SKIP_8192_SECONDS = 900.0
SCALE_4096_TO_8192 = 16


class Refused(Exception):
    """The driver failed: the plug-in lacks the rule, or the tool broke."""


def run_once(command, count, write=None):
    """Runs the driver for `count` runs; returns (seconds of each, passes or
    None, pixels). With `write`, the driver also writes its skeleton there
    (the command's "{write}" marks where the option goes)."""
    full = []
    for part in command:
        full += (["--write", write] if write else []) if part == "{write}" else [part]
    full.append(str(count))
    done = subprocess.run(full, capture_output=True, text=True)
    if done.returncode != 0:
        raise Refused(done.stderr.strip() or "exit status %d" % done.returncode)
    times, passes, pixels = [], None, None
    for line in done.stdout.splitlines():
        if line.startswith("passes "):
            passes = int(line.split()[1])
        elif line.startswith("pixels "):
            pixels = int(line.split()[1])
        elif line.startswith("warning"):
            print("  " + line, file=sys.stderr)
        else:
            times.append(float(line))
    return times, passes, pixels


def run_tool(command, runs):
    """Runs the driver; returns (seconds of each run, passes or None, pixels).

    The first run goes alone, so that a slow tool can stop after it."""
    times, passes, pixels = [], None, None
    for count in (1, runs - 1):
        if count <= 0 or (times and times[0] > SLOW_RUN_SECONDS):
            break
        more, passes, pixels = run_once(command, count)
        times += more
    return times, passes, pixels


def run_pair(peer, ours, runs, work):
    """The peer and our row of its rule, one run each per round, the peer
    first; the first round alone when the peer's first run is slow. Returns
    the peer's and our seconds, our passes, pixels, and per round the number
    of pixels in which the two skeletons differ (None: our plug-in refused)."""
    peer_file, ours_file = os.path.join(work, "peer.pbm"), os.path.join(work, "ours.pbm")
    result = {"peer": [], "ours": [], "passes": None, "peer_pixels": None, "pixels": None,
              "differ": [], "refused": None}
    for _ in range(runs):
        times, _, result["peer_pixels"] = run_once(peer, 1, peer_file)
        result["peer"] += times
        if result["refused"] is None:
            try:
                times, result["passes"], result["pixels"] = run_once(ours, 1, ours_file)
                result["ours"] += times
                a, b = pbm.read(peer_file), pbm.read(ours_file)
                result["differ"].append(int(np.count_nonzero(a != b)) if a.shape == b.shape else a.size)
            except Refused as e:
                result["refused"] = str(e)
        if result["peer"][0] > SLOW_RUN_SECONDS:
            break
    return result


def ours(args, threads, rule):
    return [os.path.join(args.tools, "ours_thin"), "{write}", args.plugin, "{img}", threads, rule]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--bench-thinning", required=True,
                        help="the engine's benchmarks (bench_thinning); its one-pass kernels are timed")
    parser.add_argument("--bench-rules", help="the per-pass benchmark of every rule (bench_rules)")
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="2048 disks only, for a first look")
    parser.add_argument("--image", action="append", dest="only",
                        help="run on this image only (disks_2048, disks_4096, strokes_4096, "
                             "disks_8192); repeat for more")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    images = ["disks_2048", "disks_4096", "strokes_4096", "disks_8192"]
    if args.quick:
        images = ["disks_2048"]
    if args.only:
        images = args.only
    skimage = os.path.join(HERE, "skimage_thin.py")
    opencv = os.path.join(args.tools, "opencv_thin")
    # (tool, variant, threads, command, our rule of the same output or None)
    tools = [
        ("thinning-filter", "filter", "1", ours(args, "1", "filter"), None),
        ("thinning-filter", "filter", "all", ours(args, "all", "filter"), None),
        ("thinning-filter", "topology", "1", ours(args, "1", "topology"), None),
        ("thinning-filter", "topology", "all", ours(args, "all", "topology"), None),
        ("OpenCV ximgproc", "Zhang-Suen", "1", [opencv, "{write}", "{img}", "zhangsuen"],
         "opencv-zhangsuen"),
        ("OpenCV ximgproc", "Guo-Hall", "1", [opencv, "{write}", "{img}", "guohall"], "opencv-guohall"),
        ("Leptonica", "pixThinConnected", "1",
         [os.path.join(args.tools, "leptonica_thin"), "{write}", "{img}"], "leptonica-8"),
        ("scikit-image", "skeletonize", "1", ["/usr/bin/python3", skimage, "{write}", "{img}", "skeletonize"],
         "skimage-skeletonize"),
        ("scikit-image", "thin", "1", ["/usr/bin/python3", skimage, "{write}", "{img}", "thin"],
         "skimage-thin"),
    ]
    cores = os.cpu_count()
    rows, notes, pairs = [], [], []
    time_4096 = {}
    work = tempfile.mkdtemp(prefix="compare-")

    def add_row(image, tool, variant, threads, times, passes, pixels, ours_single):
        side = int(image.split("_")[1])
        median = statistics.median(times)
        rows.append({"image": image, "tool": tool, "variant": variant,
                     "threads": cores if threads == "all" else 1, "median": median,
                     "runs": len(times), "mpps": side * side / 1e6 / median, "passes": passes,
                     "pixels": pixels, "ours": ours_single})
        # Kept as it comes, so that an interrupted run still leaves its figures.
        with open(os.path.join(args.out, "rows.json"), "w") as f:
            json.dump({"rows": rows, "pairs": pairs}, f, indent=1)
        return median

    for image in images:
        path = os.path.join(args.images, image + ".pbm")
        ours_single = None
        for tool, variant, threads, template, rule in tools:
            key = (tool, variant, threads)
            expected = SCALE_4096_TO_8192 * time_4096.get(key, 0.0)
            if image == "disks_8192" and expected > SKIP_8192_SECONDS:
                notes.append("%s %s on %s: not run (about %.0f s expected from the 4096 disks)"
                             % (tool, variant, image, expected))
                continue
            command = [path if part == "{img}" else part for part in template]
            started = time.time()
            if rule is None:
                times, passes, pixels = run_tool(command, args.runs)
                if len(times) < args.runs:
                    notes.append("%s %s on %s: %d run(s) only, the first took %.1f s"
                                 % (tool, variant, image, len(times), times[0]))
                median = add_row(image, tool, variant, threads, times, passes, pixels, ours_single)
                if tool == "thinning-filter" and variant == "filter" and threads == "1":
                    ours_single = median
                    rows[-1]["ours"] = median
            else:
                ours_command = [path if part == "{img}" else part for part in ours(args, "1", rule)]
                pair = run_pair(command, ours_command, args.runs, work)
                median = add_row(image, tool, variant, threads, pair["peer"], None,
                                 pair["peer_pixels"], ours_single)
                if len(pair["peer"]) < args.runs:
                    notes.append("%s %s on %s: %d round(s) only, the first took %.1f s"
                                 % (tool, variant, image, len(pair["peer"]), pair["peer"][0]))
                pair.update({"image": image, "tool": tool, "variant": variant, "rule": rule})
                pairs.append(pair)
                if pair["refused"] is None:
                    add_row(image, "thinning-filter", rule, "1", pair["ours"], pair["passes"],
                            pair["pixels"], ours_single)
                    all_command = [path if part == "{img}" else part for part in ours(args, "all", rule)]
                    times, passes, pixels = run_tool(all_command, args.runs)
                    add_row(image, "thinning-filter", rule, "all", times, passes, pixels, ours_single)
                else:
                    notes.append("thinning-filter %s on %s: %s" % (rule, image, pair["refused"]))
            if image == "disks_4096":
                time_4096[key] = median
            print("  %-13s %-16s %-16s threads %-3s %9.4f s (%.0f s wall)"
                  % (image, tool, variant, threads, median, time.time() - started),
                  file=sys.stderr, flush=True)

    # Our single-pass throughput against the memcpy bound, from the same run.
    # Repetitions interleaved at random, so that a busy moment of the machine
    # does not fall on one kernel only.
    bench = subprocess.run([args.bench_thinning, "--benchmark_filter=^(BM_Pass/|BM_MemcpyBound$)",
                            "--benchmark_format=json", "--benchmark_repetitions=10",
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
              "The last column is the tool's time over the plug-in's single-thread time (filter rule) "
              "on the same image."]
    if notes:
        lines += [""] + ["- " + n for n in notes]

    lines += ["", "## Each peer against the plug-in's rule of the same output, one thread", "",
              "Interleaved, peer then plug-in, one run each per round; identical: the two "
              "skeletons of every round are the same, pixel for pixel. Passes: the plug-in's count "
              "(the peers do not report theirs).", "",
              "| image | peer | rule | rounds | peer median (s) | ours median (s) | peer / ours | passes | identical |",
              "|---|---|---|---|---|---|---|---|---|"]
    for p in pairs:
        peer_median = statistics.median(p["peer"])
        if p["refused"] is not None:
            lines.append("| %s | %s %s | %s | %d | %.4f | - | - | - | no rule in this plug-in |"
                         % (p["image"], p["tool"], p["variant"], p["rule"], len(p["peer"]), peer_median))
            continue
        ours_median = statistics.median(p["ours"])
        differ = max(p["differ"])
        same = "yes" if differ == 0 else "no (%d pixels differ)" % differ
        lines.append("| %s | %s %s | %s | %d | %.4f | %.4f | %.2f | %d | %s |"
                     % (p["image"], p["tool"], p["variant"], p["rule"], len(p["peer"]), peer_median,
                        ours_median, peer_median / ours_median, p["passes"], same))

    if args.bench_rules:
        lines += [""] + per_pass_table(args)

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
            if r["variant"] != "filter":  # a pass of the other rules is two steps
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


# The target of every peer's rule: at most this many times the filter rule's
# time per pass, on one thread.
PER_PASS_TARGET = 1.5
# Steps per pass of each rule (the plug-in's rule list gives the same).
STEPS = {"filter": 1, "topology": 2, "skimage-skeletonize": 2, "skimage-thin": 2,
         "opencv-zhangsuen": 2, "opencv-guohall": 2, "leptonica-4": 4, "leptonica-8": 4}


def per_pass_table(args):
    """Every rule to a full skeleton on one thread, 5 repetitions interleaved
    at random, from bench_rules; the time per pass against the filter rule's."""
    env = dict(os.environ, THINNING_BENCH_IMAGES=args.images)
    bench = subprocess.run([args.bench_rules, "--benchmark_format=json", "--benchmark_repetitions=5",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_report_aggregates_only=true"],
                           check=True, capture_output=True, text=True, env=env).stdout
    medians, errors = {}, {}
    for b in json.loads(bench)["benchmarks"]:
        name = b["run_name"].split("/")
        rule, image = name[1], name[2]
        if "error_occurred" in b or b.get("error_occurred"):
            errors[(image, rule)] = b.get("error_message", "error")
        elif b.get("aggregate_name") == "median":
            medians[(image, rule)] = b
    lines = ["## Time per pass, every rule, one thread (bench_rules, 5 repetitions interleaved)", "",
             "| image | rule | passes | median run (ms) | per pass (ms) | per pass / filter rule's "
             "| within %.1f x | steps | per step / filter rule's pass |" % PER_PASS_TARGET,
             "|---|---|---|---|---|---|---|---|---|"]
    for image in ("disks_4096", "strokes_4096"):
        base = medians.get((image, "filter"))
        base_pass = base["real_time"] / base["passes"] if base else None
        for rule in ("filter", "topology", "skimage-skeletonize", "skimage-thin", "opencv-zhangsuen",
                     "opencv-guohall", "leptonica-4", "leptonica-8"):
            b = medians.get((image, rule))
            if b is None:
                lines.append("| %s | %s | - | - | - | - | %s | - | - |"
                             % (image, rule, errors.get((image, rule), "not run")))
                continue
            one = b["real_time"] / b["passes"]
            ratio = one / base_pass if base_pass else float("nan")
            lines.append("| %s | %s | %d | %.2f | %.3f | %.2f | %s | %d | %.2f |"
                         % (image, rule, b["passes"], b["real_time"], one, ratio,
                            "-" if rule == "filter" else ("yes" if ratio <= PER_PASS_TARGET else "no"),
                            STEPS[rule], ratio / STEPS[rule]))
    return lines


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
