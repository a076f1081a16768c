"""Thin many image files on a Dask cluster.

    python3 -m thinning.batch -o DIR [--scheduler ADDRESS | --workers N]
                              [--threshold T] [--invert] [--rule NAME]
                              [--preserve-topology] [-n N] [--force] INPUT...

Every INPUT becomes DIR/NAME-skeleton.png (NAME-skeleton.tif, with all its
pages, for a TIFF), the same file, bit for bit, as
``thin -o DIR`` writes with the same options: the workers read, binarise,
thin and write with thin's own code. One file is one task. With --scheduler
the batch joins a running cluster (every worker must see INPUT and DIR under
the same absolute paths, and have this package installed); without it, it
starts a cluster of N worker processes on this machine.

Outputs that exist and are newer than their input are skipped (--force
redoes them), so an interrupted batch resumes where it stopped. Each output
is written under a temporary name and renamed when complete. Exit codes, as
thin's: 0 every file done, 1 usage or other error, 2 only unreadable inputs
failed, 130 interrupted.
"""

import argparse
import logging
import os
import pathlib
import sys
import time

EXIT_OK, EXIT_ERROR, EXIT_BAD_INPUT, EXIT_INTERRUPTED = 0, 1, 2, 130
# Tasks handed to the scheduler at a time: enough to keep every worker busy,
# few enough that millions of files do not sit in the scheduler at once.
IN_FLIGHT_PER_THREAD, IN_FLIGHT_LEAST = 4, 256
PROGRESS_REDRAW_SECONDS = 0.2


def thin_one(input, output, threshold, invert, iterations, preserve_topology, rule="filter"):
    """The task: one file, on a worker. Returns (code, message) with thin's
    codes: 0 done, 1 failed, 2 the input cannot be read."""
    from thinning import _thinning

    return _thinning.thin_file(input, output, threshold, invert, iterations, preserve_topology, rule)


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
    parser.add_argument("--force", action="store_true", help="redo outputs that are already up to date")
    return parser.parse_args(argv)


def output_path(directory, input):
    """Where thin -o DIR writes the skeleton of `input`: TIFF in, TIFF out
    (every page of a multi-page TIFF), a PNG for every other input."""
    input = pathlib.Path(input)
    tiff = input.suffix.lower() in (".tif", ".tiff")
    return directory / (input.stem + ("-skeleton.tif" if tiff else "-skeleton.png"))


def _up_to_date(input, output):
    try:
        return os.stat(output).st_mtime_ns > os.stat(input).st_mtime_ns
    except OSError:
        return False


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

    def summary(self, output_dir, interrupted):
        self._clear()
        failed = len(self.failures)
        text = (f"thinning.batch: {self.done} of {self.total} {'file' if self.total == 1 else 'files'} "
                f"thinned into {output_dir}")
        if self.skipped:
            text += f", {self.skipped} already up to date"
        if failed:
            text += f", {failed} failed"
        left = self.total - self.finished()
        if interrupted and left:
            text += f", {left} not done (interrupted)"
        print(text, file=sys.stderr if failed or interrupted else sys.stdout, flush=True)

    def exit_code(self, interrupted):
        if interrupted:
            return EXIT_INTERRUPTED
        if not self.failures:
            return EXIT_OK
        return EXIT_BAD_INPUT if all(code == EXIT_BAD_INPUT for _, code, _ in self.failures) else EXIT_ERROR


def _plan(inputs, output_dir, force, report):
    """The (input, output) pairs to thin; reports clashes and counts skips."""
    todo, taken = [], set()
    for input in inputs:
        output = output_path(output_dir, input)
        if output in taken:
            report.fail(input, EXIT_ERROR,
                        "has the same name as an earlier input; its skeleton would overwrite that one's")
            continue
        taken.add(output)
        if not force and _up_to_date(input, output):
            report.skipped += 1
            continue
        todo.append((input, output))
    return todo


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


def _run(client, todo, args, report):
    from distributed import as_completed

    options = (args.threshold, args.invert, args.iterations, False, args.rule)
    threads = sum(client.nthreads().values()) or 1
    window = max(IN_FLIGHT_LEAST, IN_FLIGHT_PER_THREAD * threads)
    pending = iter(todo)
    names = {}

    def submit():
        for input, output in pending:
            # Absolute paths: a worker's working folder is not ours.
            future = client.submit(thin_one, os.path.abspath(input), os.path.abspath(output), *options, pure=False)
            names[future.key] = input
            return future
        return None

    first = [f for f in (submit() for _ in range(window)) if f is not None]
    running = as_completed(first)
    for future in running:
        input = names.pop(future.key)
        try:
            code, message = future.result()
        except Exception as e:  # the task itself failed, e.g. its workers kept dying
            code, message = EXIT_ERROR, f"{type(e).__name__}: {e}"
        future.release()
        if code == EXIT_OK:
            report.done += 1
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
    output_dir = pathlib.Path(args.output_dir)
    try:
        output_dir.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        print(f"thinning.batch: cannot create the output folder {output_dir}: {e.strerror}", file=sys.stderr)
        return EXIT_ERROR

    report = _Report(len(args.inputs))
    todo = _plan(args.inputs, output_dir, args.force, report)
    interrupted = False
    client = cluster = None
    try:
        if todo:
            client, cluster = _connect(args)
            report.draw(force=True)
            _run(client, todo, args, report)
            report.draw(force=True)
    except KeyboardInterrupt:
        interrupted = True
    except OSError as e:  # the scheduler cannot be reached
        print(f"thinning.batch: {e}", file=sys.stderr)
        return EXIT_ERROR
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    report.summary(output_dir, interrupted)
    return report.exit_code(interrupted)


if __name__ == "__main__":
    # Through the package, so that the workers find the task by its name
    # thinning.batch.thin_one rather than in a __main__ of their own.
    from thinning.batch import main as batch_main

    sys.exit(batch_main())
