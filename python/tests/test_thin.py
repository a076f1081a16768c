"""thinning.thin against the thin command and the plug-in's C entry points."""

import os
import re
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import c_entry
import images
import pbm
import thinning

LIMITS = [None, 1, 2, 5]


@pytest.fixture(scope="module")
def plugin(plugin_path):
    return c_entry.Plugin(str(plugin_path))


RULES = {"own": [], "topology": ["--preserve-topology"]}


def thin_has_preserve_topology(thin_executable):
    help_text = subprocess.run([thin_executable, "--help"], capture_output=True, text=True).stdout
    return "--preserve-topology" in help_text


@pytest.fixture(scope="module")
def thin_results(thin_executable, tmp_path_factory):
    """What `thin -n N` writes for every image of the table, by rule and limit."""
    folder = tmp_path_factory.mktemp("thin")
    inputs = []
    for i, image in enumerate(images.TABLE.values()):
        inputs.append(folder / f"image{i}.pbm")
        pbm.write(inputs[-1], image)
    results = {}
    for rule, options in RULES.items():
        if options and not thin_has_preserve_topology(thin_executable):
            continue
        for limit in LIMITS:
            out = folder / f"{rule}-{limit}"
            subprocess.run([thin_executable, "-q", *options, "-n", str(limit or 0), "-o", out, *inputs], check=True)
            results[rule, limit] = {name: images.read_png(out / f"image{i}-skeleton.png")
                                    for i, name in enumerate(images.TABLE)}
    return results


@pytest.mark.parametrize("rule", list(RULES))
@pytest.mark.parametrize("limit", LIMITS)
@pytest.mark.parametrize("name", list(images.TABLE))
def test_same_bits_as_thin_and_the_entry_point(name, limit, rule, plugin, thin_results):
    image = images.TABLE[name]
    preserve = rule == "topology"
    result = thinning.thin(image, limit, preserve_topology=preserve)
    assert result.dtype == np.bool_ and result.shape == image.shape
    np.testing.assert_array_equal(result, plugin.thin(image, limit or 0, preserve_topology=preserve))
    if (rule, limit) not in thin_results:
        pytest.skip("this thin has no --preserve-topology yet; compared with the C entry point only")
    np.testing.assert_array_equal(result, thin_results[rule, limit][name])


def test_thinning_removes_pixels_and_limits_count_passes():
    # Guards the table above against an engine that returns its input.
    image = images.TABLE["disks"]
    one, two, skeleton = (thinning.thin(image, n) for n in (1, 2, None))
    assert image.sum() > one.sum() > two.sum() > skeleton.sum() > 0
    assert not (skeleton & ~image).any()
    np.testing.assert_array_equal(thinning.thin(skeleton), skeleton)
    np.testing.assert_array_equal(thinning.thin(image, 10**12), skeleton)


DTYPES = [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64,
          np.float16, np.float32, np.float64, np.longdouble, ">i4", ">f8", "<f4"]


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
def test_every_dtype_reads_nonzero_as_shape(dtype):
    shape = images.TABLE["strokes"]
    dtype = np.dtype(dtype)
    values = np.where(shape, 1, 0).astype(dtype)
    if dtype.kind in "iu":
        values[shape] = np.iinfo(dtype).max  # every bit pattern counts, not just 1
        values[shape & (np.arange(shape.shape[1]) % 3 == 0)] = 1 << (8 * dtype.itemsize - 1) if dtype.kind == "u" else -1
    if dtype.kind == "f":
        values[shape & (np.arange(shape.shape[1]) % 3 == 0)] = np.nan
        values[shape & (np.arange(shape.shape[1]) % 3 == 1)] = -1e-3
        values[~shape & (np.arange(shape.shape[1]) % 2 == 0)] = -0.0  # still background
    np.testing.assert_array_equal(thinning.thin(values, 0), shape)
    np.testing.assert_array_equal(thinning.thin(values), thinning.thin(shape))


def _layouts(base):
    """(name, array, the same pixels C-ordered) for views of every kind."""
    fortran = np.asfortranarray(base)
    unaligned = np.frombuffer(b"\0" + base.astype("<i4").tobytes(), "<i4", offset=1).reshape(base.shape)
    wide = np.zeros((base.shape[0], base.shape[1] * 3), np.uint8)
    wide[:, ::3] = base
    return [
        ("fortran", fortran, base),
        ("transposed", base.T, np.ascontiguousarray(base.T)),
        ("every other row, every third column", base[::2, ::3], np.ascontiguousarray(base[::2, ::3])),
        ("flipped", base[::-1, ::-1], np.ascontiguousarray(base[::-1, ::-1])),
        ("window", base[7:-5, 9:-3], np.ascontiguousarray(base[7:-5, 9:-3])),
        ("unaligned int32", unaligned, base),
        ("uint8 columns three bytes apart", wide[:, ::3], base),
        ("list of lists", base.astype(int).tolist(), base),
    ]


@pytest.mark.parametrize("name,view,contiguous", _layouts(images.TABLE["disks"]), ids=lambda v: v if isinstance(v, str) else "")
def test_memory_order_and_views(name, view, contiguous):
    np.testing.assert_array_equal(thinning.thin(view, 0), np.asarray(contiguous) != 0)
    np.testing.assert_array_equal(thinning.thin(view), thinning.thin(np.ascontiguousarray(contiguous)))


@pytest.mark.parametrize("width", range(1, 26))
def test_packing_at_every_row_length(width):
    # Rows of every length around whole bytes and the eight-at-a-time path.
    rng = np.random.default_rng(width)
    image = rng.integers(0, 3, (5, width)).astype(np.uint8)
    np.testing.assert_array_equal(thinning.thin(image, 0), image != 0)
    np.testing.assert_array_equal(thinning.thin(image.astype(np.float32), 0), image != 0)


@pytest.mark.parametrize("threads", [None, 2, 3, 1])
def test_large_images_pack_in_bands_of_rows(threads):
    # Large enough to be packed and unpacked by several threads; odd sizes so
    # that the bands split rows unevenly and rows end inside a byte.
    rng = np.random.default_rng(41)
    base = rng.integers(0, 2, (2301, 2087)).astype(np.uint8)
    for view, contiguous in ((base, base), (np.asfortranarray(base), base),
                             (base[::-1, 5:], np.ascontiguousarray(base[::-1, 5:]))):
        np.testing.assert_array_equal(thinning.thin(view, 0, threads=threads), contiguous != 0)
        np.testing.assert_array_equal(thinning.thin(view, 2, threads=threads),
                                      thinning.thin(np.ascontiguousarray(contiguous), 2, threads=1))


def test_result_is_a_new_array_and_the_input_is_untouched():
    image = images.TABLE["disks"].copy()
    before = image.copy()
    for limit in (0, None):
        result = thinning.thin(image, limit)
        assert not np.shares_memory(result, image)
        assert result.flags.c_contiguous and result.flags.writeable
    np.testing.assert_array_equal(image, before)


@pytest.mark.parametrize("shape", [(0, 0), (0, 7), (9, 0)])
def test_empty_image(shape):
    result = thinning.thin(np.zeros(shape, np.uint8))
    assert result.shape == shape and result.dtype == np.bool_


ERRORS = [
    (dict(image=np.zeros(5)), ValueError, "image"),
    (dict(image=np.zeros((2, 2, 2))), ValueError, "image"),
    (dict(image=np.float64(1)), ValueError, "image"),
    (dict(image=np.zeros((3, 3), complex)), TypeError, "image"),
    (dict(image=np.array([["a", "b"]])), TypeError, "image"),
    (dict(image=np.array([[object()]])), TypeError, "image"),
    (dict(image=np.zeros((3, 3), "M8[s]")), TypeError, "image"),
    (dict(image=[[1, 2], [3]]), TypeError, "image"),
    # More pixels than the plug-in counts (views of one element, no memory).
    (dict(image=np.broadcast_to(np.uint8(1), (50000, 50000))), ValueError, "image"),
    (dict(image=np.broadcast_to(np.uint8(1), (1, 2**31))), ValueError, "image"),
    (dict(image=np.ones((4, 4)), max_num_iter=-1), ValueError, "max_num_iter"),
    (dict(image=np.ones((4, 4)), max_num_iter=-(10**30)), ValueError, "max_num_iter"),
    (dict(image=np.ones((4, 4)), max_num_iter=2.0), TypeError, "max_num_iter"),
    (dict(image=np.ones((4, 4)), threads=-2), ValueError, "threads"),
    (dict(image=np.ones((4, 4)), threads=0), ValueError, "threads"),
    (dict(image=np.ones((4, 4)), threads="4"), TypeError, "threads"),
]


@pytest.mark.parametrize("kwargs,error,argument", ERRORS)
def test_errors_name_the_argument(kwargs, error, argument):
    with pytest.raises(error, match=argument):
        thinning.thin(**kwargs)


def test_preserve_topology_keeps_every_shape():
    # The filter's own rule wears a filled square away; this one keeps a
    # pixel of it, and the two rules differ on ordinary images.
    square = np.zeros((40, 40), bool)
    square[5:-5, 5:-5] = True
    assert not thinning.thin(square).any()
    assert thinning.thin(square, preserve_topology=True).any()
    disks = images.TABLE["disks"]
    assert (thinning.thin(disks, preserve_topology=True) != thinning.thin(disks)).any()


def test_thread_counts_give_the_same_image():
    image = images.disks(1200, 1100, 120, seed=3, radius=(10, 80))
    everywhere = thinning.thin(image)
    for threads in (1, 2, 3, np.int64(7)):
        np.testing.assert_array_equal(thinning.thin(image, threads=threads), everywhere)
    np.testing.assert_array_equal(thinning.thin(image, 3, threads=1), thinning.thin(image, 3))
    np.testing.assert_array_equal(thinning.thin(image, preserve_topology=True, threads=1),
                                  thinning.thin(image, preserve_topology=True))


def test_calls_from_several_threads_at_once():
    from concurrent.futures import ThreadPoolExecutor

    inputs = [images.disks(700, 650, 60, seed=s, radius=(8, 60)) for s in range(6)]
    expected = [thinning.thin(image, threads=1) for image in inputs]
    with ThreadPoolExecutor(6) as pool:
        results = list(pool.map(lambda image: thinning.thin(image, threads=2), inputs))
    for result, wanted in zip(results, expected):
        np.testing.assert_array_equal(result, wanted)


def test_ctrl_c_stops_a_long_run_while_other_threads_run():
    # A filled square this size takes thousands of passes (seconds) on one thread.
    image = np.zeros((8000, 8000), bool)
    image[1:-1, 1:-1] = True
    ticks = []

    def interrupt():
        # Python code in this thread runs only while thin has let go of the GIL.
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            ticks.append(time.monotonic())
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Thread(target=interrupt)
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        timer.start()
        thinning.thin(image, threads=1)
    stopped = time.monotonic()
    timer.join()
    assert len(ticks) > 10, "the other thread could not run during thin"
    passes_done = thinning.thin(image, 40, threads=1)
    assert passes_done[100:-100, 100:-100].all()  # the module still works after the interrupt
    # Stopped within a short time of the signal, far from the full run.
    assert stopped - ticks[-1] < 5, (stopped - start, stopped - ticks[-1])


def test_version_is_the_projects():
    assert re.fullmatch(r"\d+\.\d+\.\d+", thinning.__version__)
    expected = os.environ.get("THINNING_PROJECT_VERSION")
    if expected:
        assert thinning.__version__ == expected


# Run under taskset in a child: the most threads a threads=None run had
# beside the sampling thread, and usable_processors(), as seen there.
_THREADS_PROBE = """
import os, sys, threading, numpy as np, thinning
image = np.zeros((3000, 3000), bool); image[100:-100, 100:-100] = True
before = len(os.listdir('/proc/self/task'))
peak, running = [0], [True]
def watch():
    while running[0]:
        peak[0] = max(peak[0], len(os.listdir('/proc/self/task')) - before - 1)
watcher = threading.Thread(target=watch); watcher.start()
thinning.thin(image, threads=None if sys.argv[1] == 'None' else int(sys.argv[1]))
running[0] = False; watcher.join()
print(thinning.usable_processors(), peak[0])
"""


def _first_cpus(count):
    cpus = sorted(os.sched_getaffinity(0))
    return ",".join(map(str, cpus[:count])) if len(cpus) >= count else None


@pytest.mark.parametrize("cpus, threads, seen", [(2, "None", 2), (3, "None", 3), (3, "1", 1)])
def test_threads_none_runs_on_the_cpus_the_process_may_use(cpus, threads, seen):
    taskset = "/usr/bin/taskset"
    if not os.path.exists(taskset):
        pytest.skip("taskset (util-linux) is not installed")
    allowed = _first_cpus(cpus)
    if allowed is None:
        pytest.skip(f"fewer than {cpus} CPUs to run on")
    run = subprocess.run([taskset, "-c", allowed, sys.executable, "-c", _THREADS_PROBE, threads],
                         capture_output=True, text=True, check=True)
    usable, peak = map(int, run.stdout.split())
    assert (usable, peak) == (cpus, seen), run.stdout
