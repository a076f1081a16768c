"""Thin many image files on a Dask cluster.

    python3 -m thinning.batch -o DIR [--scheduler ADDRESS | --workers N]
                              [--threshold T] [--invert] [--rule NAME]
                              [--preserve-topology] [-n N] [--prune L] [--graphs] [--svgs]
                              [--tolerance PX] [--page N] [--force] INPUT...

Every INPUT becomes DIR/NAME-skeleton.png (NAME-skeleton.tif, with all its
pages, for a TIFF), with NAME-skeleton.json and NAME-skeleton.svg for
--graphs and --svgs: the same files, bit for bit, as ``thin -o DIR`` writes
with the same options. The options are thin's, read by thin's own parser,
and the workers read, binarise, thin and write with thin's own code. One
file is one task. With --scheduler the batch joins a running cluster
(every worker must see INPUT and DIR under the same absolute paths, and
have this package installed); without it, it starts a cluster of N worker
processes on this machine. Before the batch, one small task checks that
the workers can import this package and run the plug-in.

Resuming: beside each input's outputs lies its record,
DIR/NAME-skeleton.png.thin, the same as thin -o keeps: what made them (the
input's path, size and time, every option that changes them, the plug-in's
version). A rerun thins again exactly the inputs whose record differs and
says why; --force thins every input again. A crash leaves each output
complete with its record or absent, and the next run removes the partial
files that dead processes left. Exit codes, as thin's: 0 every file done, 1
usage or other error, 2 only unreadable inputs failed, 130 interrupted.
"""

import argparse
import logging
import os
import sys
import time

EXIT_OK, EXIT_ERROR, EXIT_BAD_INPUT, EXIT_INTERRUPTED = 0, 1, 2, 130
# Tasks handed to the scheduler at a time: enough to keep every worker busy,
# few enough that millions of files do not sit in the scheduler at once.
IN_FLIGHT_PER_THREAD, IN_FLIGHT_LEAST = 4, 256
PROGRESS_REDRAW_SECONDS = 0.2


def thin_one(arguments):
    """The task: one file, on a worker, as ``thin -o DIR ARGUMENTS... INPUT``
    thins it. Returns (code, message) with thin's codes: 0 done, 1 failed, 2
    the input cannot be read."""
    from thinning import _thinning

    return _thinning.batch_file(arguments)


# The image of the workers' check: a bar that thins to a line of 5 pixels.
_CHECK_ROWS, _CHECK_COLUMNS, _CHECK_SKELETON = 7, 9, 5


def check_worker():
    """The first task of a batch: can this worker import the package, load
    the plug-in and thin? Returns a note of what it ran, or raises."""
    import numpy
    import thinning

    image = numpy.zeros((_CHECK_ROWS, _CHECK_COLUMNS), bool)
    image[2:5, 1:8] = True
    pixels = int(thinning.thin(image, threads=1).sum())
    if pixels != _CHECK_SKELETON:
        raise RuntimeError(f"the plug-in thinned the check image to {pixels} pixels, not {_CHECK_SKELETON}")
    return f"thinning {thinning.__version__} in {sys.executable}"


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        # A usage error exits with 1, as thin's do.
        self.print_usage(sys.stderr)
        self.exit(EXIT_ERROR, f"{self.prog}: {message}\n")


def _threshold(text):
    value = int(text)
    if not 1 <= value <= 255:
        raise argparse.ArgumentTypeError(f"{value} is not a grey level from 1 to 255")
    return value


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{value} is not at least 1")
    return value


def _pass_limit(text):
    value = int(text)
    if not 0 <= value <= 2**31 - 1:
        raise argparse.ArgumentTypeError(f"{value} is not a pass count from 0 to 2147483647")
    return value


def _rule_names():
    import thinning

    try:
        return ", ".join(rule.name for rule in thinning.rules())
    except Exception:  # the plug-in cannot be loaded: the rules every plug-in has
        return "filter, topology"


def _tolerance(text):
    value = float(text)
    if not 0 <= value <= 1e6:
        raise argparse.ArgumentTypeError(f"{text} is not a number of pixels from 0 to 1000000")
    return value


def _page(text):
    value = int(text)
    if not 1 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"{value} is not a page number from 1 to 65535")
    return value


def parse_arguments(argv):
    parser = _Parser(prog="python3 -m thinning.batch", description=__doc__.split("\n\n")[0],
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="image files: PNG, TIFF, JPEG, PBM/PGM/PPM")
    parser.add_argument("-o", "--output-dir", required=True, metavar="DIR",
                        help="write every INPUT's skeleton here as NAME-skeleton.png (.tif for a TIFF)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="join the running Dask cluster of this scheduler (tcp://HOST:8786)")
    where.add_argument("--workers", type=_positive, metavar="N",
                       help="start a cluster of N worker processes on this machine (default: one per "
                            "processor this process may use, as its CPU affinity and cgroup quota allow)")
    parser.add_argument("--threshold", type=_threshold, default=128, metavar="T",
                        help="grey level 1..255: darker pixels are the shapes (default 128)")
    parser.add_argument("--invert", action="store_true", help="light pixels are the shapes")
    parser.add_argument("--rule", metavar="NAME",
                        help=f"thin with this rule of the plug-in: {_rule_names()} (default filter)")
    parser.add_argument("--preserve-topology", action="store_true",
                        help="keep every shape and hole: the same as --rule topology")
    parser.add_argument("-n", "--iterations", type=_pass_limit, default=0, metavar="N",
                        help="at most N passes; 0 (default) thins to the skeleton")
    parser.add_argument("--prune", type=_pass_limit, default=0, metavar="L",
                        help="remove end branches (spurs) shorter than L pixels from the skeleton")
    parser.add_argument("--graphs", action="store_true", help="also write DIR/NAME-skeleton.json, the graph")
    parser.add_argument("--svgs", action="store_true", help="also write DIR/NAME-skeleton.svg, the centrelines")
    parser.add_argument("--tolerance", type=_tolerance, default=0.5, metavar="PX",
                        help="how far the SVG lines may leave the pixel centres (default 0.5)")
    parser.add_argument("--page", type=_page, metavar="N",
                        help="thin only page N (from 1) of the multi-page TIFF inputs")
    parser.add_argument("--force", action="store_true", help="thin again inputs whose outputs are up to date")
    return parser.parse_args(argv)


def thin_arguments(args):
    """The options of ``thin -o DIR`` that make the same outputs."""
    arguments = ["--threshold", str(args.threshold), "-n", str(args.iterations)]
    if args.invert:
        arguments.append("--invert")
    # The plug-in's own name of the rule (_chosen_rule), as thin passes it on.
    arguments += ["--rule", args.rule]
    if args.prune:
        arguments += ["--prune", str(args.prune)]
    if args.graphs:
        arguments.append("--graphs")
    if args.svgs:
        arguments += ["--svgs", "--tolerance", repr(args.tolerance)]
    if args.page:
        arguments += ["--page", str(args.page)]
    if args.force:
        arguments.append("--force")
    return arguments


class _Report:
    """Failure lines, the progress bar on a terminal, the summary line."""

    def __init__(self, total, stream=sys.stderr):
        self.total, self.stream = total, stream
        self.done = self.skipped = 0
        self.failures = []  # (input, code, message)
        self.bar = stream.isatty()
        self.drawn_at = 0.0

    def finished(self):
        return self.done + self.skipped + len(self.failures)

    def fail(self, input, code, message):
        self.failures.append((input, code, message))
        self._clear()
        print(f"failed  {input}: {message}", file=self.stream, flush=True)
        self.draw(force=True)

    def draw(self, force=False):
        now = time.monotonic()
        if not self.bar or (not force and now - self.drawn_at < PROGRESS_REDRAW_SECONDS):
            return
        self.drawn_at = now
        width = 30
        filled = width * self.finished() // max(self.total, 1)
        self.stream.write(f"\rthinning: {self.finished()} of {self.total} files "
                          f"[{'#' * filled}{'.' * (width - filled)}]\x1b[K")
        self.stream.flush()

    def _clear(self):
        if self.bar:
            self.stream.write("\r\x1b[K")

    def summary(self, output_dir, interrupted, reasons, partials_removed):
        """reasons: why each input thinned was thinned ("new", "threshold changed")."""
        self._clear()
        failed = len(self.failures)
        text = (f"thinning.batch: {self.done} of {self.total} {'file' if self.total == 1 else 'files'} "
                f"thinned into {output_dir}")
        if self.done:
            counts = {}
            for reason in reasons:
                counts[reason] = counts.get(reason, 0) + 1
            text += " (" + "; ".join(f"{n} {reason}" for reason, n in counts.items()) + ")"
        if self.skipped:
            text += f", {self.skipped} already up to date"
        if failed:
            text += f", {failed} failed"
        left = self.total - self.finished()
        if interrupted and left:
            text += f", {left} not done (interrupted)"
        if partials_removed:
            text += f"; removed {partials_removed} partial {'file' if partials_removed == 1 else 'files'} of earlier runs"
        print(text, file=sys.stderr if failed or interrupted else sys.stdout, flush=True)

    def exit_code(self, interrupted):
        if interrupted:
            return EXIT_INTERRUPTED
        if not self.failures:
            return EXIT_OK
        return EXIT_BAD_INPUT if all(code == EXIT_BAD_INPUT for _, code, _ in self.failures) else EXIT_ERROR


class WorkersCannotThin(Exception):
    """The cluster's workers cannot import the package or run the plug-in."""


def _check_workers(client):
    """Runs check_worker on the cluster, once, before any file is sent."""
    try:
        return client.submit(check_worker, pure=False).result()
    except Exception as e:
        raise WorkersCannotThin(f"{type(e).__name__}: {e}") from e


def _connect(args):
    """A client of the cluster to use, and the local cluster to close, if any."""
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    from thinning import usable_processors

    # One process per processor this one may use (affinity and cgroup quota).
    cluster = LocalCluster(n_workers=args.workers or usable_processors(), threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR)
    return Client(cluster), cluster


def _run(client, todo, options, report, reasons):
    """todo: (input, arguments of its task) pairs."""
    from distributed import as_completed

    threads = sum(client.nthreads().values()) or 1
    window = max(IN_FLIGHT_LEAST, IN_FLIGHT_PER_THREAD * threads)
    pending = iter(todo)
    names = {}

    def submit():
        for input, arguments, reason in pending:
            future = client.submit(thin_one, arguments, pure=False)
            names[future.key] = input, reason
            return future
        return None

    first = [f for f in (submit() for _ in range(window)) if f is not None]
    running = as_completed(first)
    for future in running:
        input, reason = names.pop(future.key)
        try:
            code, message = future.result()
        except Exception as e:  # the task itself failed, e.g. its workers kept dying
            code, message = EXIT_ERROR, f"{type(e).__name__}: {e}"
        future.release()
        if code == EXIT_OK:
            report.done += 1
            reasons.append(reason)
        else:
            report.fail(input, code, message)
        report.draw()
        following = submit()
        if following is not None:
            running.add(following)


def _chosen_rule(args):
    """The plug-in's name of the rule asked for, or None after saying why
    there is none (thin's words and exit code)."""
    import thinning

    asked = args.rule if args.rule is not None else "topology" if args.preserve_topology else "filter"
    if args.preserve_topology and asked.lower() != "topology":
        print(f"thinning.batch: --preserve-topology is --rule topology; it cannot be used with --rule {asked}",
              file=sys.stderr)
        return None
    rules = thinning.rules()
    for rule in rules:
        if rule.name.lower() == asked.lower():
            return rule.name
    print(f"thinning.batch: --rule {asked} is not a rule of the plug-in; its rules: "
          f"{', '.join(rule.name for rule in rules)}", file=sys.stderr)
    return None


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    args.rule = _chosen_rule(args)
    if args.rule is None:
        return EXIT_ERROR
    from thinning import _thinning

    # Absolute paths: a worker's working folder is not ours.
    output_dir = os.path.abspath(args.output_dir)
    options = ["-o", output_dir, *thin_arguments(args)]
    inputs = [os.path.abspath(input) for input in args.inputs]
    # As thin -o does it: refused before anything is written when two
    # outputs would be one file, then the folder made and cleared of the
    # partial files of dead processes, and each input's record read.
    try:
        refusal, plan, partials_removed = _thinning.plan_batch([*options, *inputs])
    except ValueError as e:
        print(f"thinning.batch: {e}", file=sys.stderr)
        return EXIT_ERROR
    if refusal:
        print(f"thinning.batch: {refusal}", file=sys.stderr)
        return EXIT_ERROR

    report = _Report(len(args.inputs))
    todo = []
    for given, input, reason in zip(args.inputs, inputs, plan):
        if reason:
            todo.append((given, [*options, input], reason))
        else:
            report.skipped += 1
    reasons = []
    interrupted = False
    client = cluster = None
    try:
        if todo:
            client, cluster = _connect(args)
            _check_workers(client)
            report.draw(force=True)
            _run(client, todo, options, report, reasons)
            report.draw(force=True)
    except KeyboardInterrupt:
        interrupted = True
    except WorkersCannotThin as e:
        print(f"thinning.batch: the workers cannot run the thinning package, so no file was sent: {e}\n"
              "Start the workers where the package is installed: see \"Thousands of files on many "
              "machines\" in the README.", file=sys.stderr)
        return EXIT_ERROR
    except OSError as e:  # the scheduler cannot be reached
        print(f"thinning.batch: {e}", file=sys.stderr)
        return EXIT_ERROR
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    report.summary(args.output_dir, interrupted, reasons, partials_removed)
    return report.exit_code(interrupted)


if __name__ == "__main__":
    # Through the package, so that the workers find the task by its name
    # thinning.batch.thin_one rather than in a __main__ of their own.
    from thinning.batch import main as batch_main

    sys.exit(batch_main())
