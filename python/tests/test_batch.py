"""python3 -m thinning.batch on local Dask clusters of two worker processes,
held against `thin -o DIR` on the same files."""

import os
import pty
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from PIL import Image

import images
import pbm
import thinning

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


def _grey(shape, seed):
    """Grey levels on both sides of 128 and of 90, so the threshold matters."""
    rng = np.random.default_rng(seed)
    dark, light = rng.integers(10, 128, shape.shape), rng.integers(60, 256, shape.shape)
    return np.where(shape, dark, light).astype(np.uint8)


def _ascii_netpbm(path, magic, rows, maxval=None):
    with open(path, "w") as f:
        f.write(f"{magic}\n# made by the batch test\n{rows.shape[1] // (3 if magic == 'P3' else 1)} {rows.shape[0]}\n")
        if maxval:
            f.write(f"{maxval}\n")
        for row in rows:
            f.write(" ".join(map(str, row)) + "\n")


def make_inputs(folder):
    """Twenty images of the kinds thin reads: 1-bit, grey, colour, palette,
    alpha, PNG, TIFF (Group 4 included) and Netpbm."""
    made = []

    def save(name, image, **options):
        made.append(folder / name)
        image.save(made[-1], **options)

    for i in range(3):
        shape = images.disks(120 + 17 * i, 150 + 9 * i, 12, seed=10 + i, radius=(4, 25))
        grey = _grey(shape, i)
        rgb = np.stack([grey, np.roll(grey, 3, axis=1), grey // 2 + 60], axis=-1).astype(np.uint8)
        alpha = np.where(images.disks(*shape.shape, 6, seed=20 + i) , 0, 255).astype(np.uint8)
        if i == 0:
            save("png-bilevel.png", Image.fromarray(~shape).convert("1"))
            save("png-grey8.png", Image.fromarray(grey))
            save("png-grey16.png", Image.fromarray(grey.astype(np.uint16) * 257))
            save("png-rgb.png", Image.fromarray(rgb))
            save("png-rgba.png", Image.fromarray(np.dstack([rgb, alpha])))
            save("png-grey-alpha.png", Image.fromarray(np.dstack([grey, alpha])).convert("LA"))
            save("png-palette.png", Image.fromarray(rgb).quantize(16))
        if i == 1:
            save("tif-group4.tif", Image.fromarray(~shape).convert("1"), compression="group4")
            save("tif-bilevel.tif", Image.fromarray(~shape).convert("1"))
            save("tif-grey.tif", Image.fromarray(grey), compression="tiff_lzw")
            save("tif-rgb.tif", Image.fromarray(rgb))
            save("tif-palette.tif", Image.fromarray(rgb).quantize(8))
            save("tif-rgba.tif", Image.fromarray(np.dstack([rgb, alpha])))
        if i == 2:
            save("pnm-p4.pbm", Image.fromarray(~shape).convert("1"))
            save("pnm-p5.pgm", Image.fromarray(grey))
            save("pnm-p6.ppm", Image.fromarray(rgb))
            for name, magic, rows, maxval in [("pnm-p1.pbm", "P1", shape.astype(int), None),
                                              ("pnm-p2.pgm", "P2", grey, 255),
                                              ("pnm-p3.ppm", "P3", rgb.reshape(rgb.shape[0], -1), 255)]:
                made.append(folder / name)
                _ascii_netpbm(made[-1], magic, rows, maxval)
    save("png-palette-transparent.png", Image.fromarray(_grey(shape, 9)).convert("P"), transparency=200)
    assert len(made) == 20
    return made


def run_batch(*args, terminal=False, timeout=300):
    command = [sys.executable, "-m", "thinning.batch", *map(str, args)]
    if not terminal:
        return subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    # The progress bar is drawn only on a terminal: give the batch one, and
    # read it while the batch runs so that its writes never block.
    main, secondary = pty.openpty()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=secondary, text=True)
    os.close(secondary)
    chunks = []

    def read_terminal():
        while True:
            try:
                chunk = os.read(main, 65536)
            except OSError:  # the batch has closed its end
                return
            if not chunk:
                return
            chunks.append(chunk)

    reader = threading.Thread(target=read_terminal)
    reader.start()
    stdout, _ = process.communicate(timeout=timeout)
    reader.join(timeout=10)
    os.close(main)
    return subprocess.CompletedProcess(command, process.returncode, stdout, b"".join(chunks).decode(errors="replace"))


def thin_batch(thin_executable, out, inputs, *options):
    process = subprocess.run([thin_executable, "-q", "-o", out, *options, *inputs], capture_output=True, text=True)
    assert process.returncode == 0, process.stderr
    return out


def _bytes(folder):
    """The outputs with their bytes; the records (NAME.thin), which name
    each run's own files by inode and time, are checked on their own."""
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir()) if p.suffix != ".thin"}


def _mtimes(folder):
    return {p.name: p.stat().st_mtime_ns for p in folder.iterdir() if p.suffix != ".thin"}


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    return make_inputs(tmp_path_factory.mktemp("inputs"))


@pytest.mark.parametrize("options", [[], ["--threshold", "90", "--invert"]], ids=["defaults", "threshold-invert"])
def test_batch_writes_what_thin_writes(options, inputs, thin_executable, tmp_path):
    expected = _bytes(thin_batch(thin_executable, tmp_path / "thin", inputs, *options))
    assert len(expected) == 20 and len(set(expected.values())) > 10
    batch = run_batch("-o", tmp_path / "batch", "--workers", 2, *options, *inputs)
    assert batch.returncode == 0, batch.stderr
    assert _bytes(tmp_path / "batch") == expected
    assert "20 of 20 files thinned" in batch.stdout


def test_failures_resume_and_force(inputs, thin_executable, tmp_path):
    broken = tmp_path / "broken.png"
    broken.write_bytes(inputs[1].read_bytes()[:90])  # a truncated PNG
    text = tmp_path / "notes.tif"
    text.write_text("not an image")
    everything = [*inputs, broken, text, tmp_path / "missing.pgm"]
    out = tmp_path / "out"

    first = run_batch("-o", out, "--workers", 2, *everything)
    assert first.returncode == 2, first.stderr
    for name in ("broken.png", "notes.tif", "missing.pgm"):
        assert any(line.startswith("failed") and name in line for line in first.stderr.splitlines()), first.stderr
    assert "20 of 23 files thinned" in first.stderr and "3 failed" in first.stderr
    assert _bytes(out) == _bytes(thin_batch(thin_executable, tmp_path / "thin", inputs))
    assert not any(p.name.startswith(".") for p in out.iterdir())  # no temporary left behind

    # A re-run redoes nothing that is up to date; a newer input is redone.
    written = _mtimes(out)
    again = run_batch("-o", out, "--workers", 2, *inputs)
    assert again.returncode == 0, again.stderr
    assert "0 of 20 files thinned" in again.stdout and "20 already up to date" in again.stdout
    assert _mtimes(out) == written
    os.utime(inputs[4], ns=(time.time_ns(), written[inputs[4].stem + "-skeleton.png"] + 1))
    touched = run_batch("-o", out, "--workers", 2, *inputs)
    assert "1 of 20 files thinned" in touched.stdout and "19 already up to date" in touched.stdout
    changed = {name for name, t in _mtimes(out).items() if t != written[name]}
    assert changed == {inputs[4].stem + "-skeleton.png"}

    # --force redoes everything, with a progress bar on a terminal.
    forced = run_batch("-o", out, "--workers", 2, "--force", *inputs, terminal=True)
    assert forced.returncode == 0, forced.stderr
    assert "20 of 20 files thinned" in forced.stdout
    assert "\rthinning: 20 of 20 files [" in forced.stderr
    assert all(t != written[name] for name, t in _mtimes(out).items())


def test_multi_page_tiff_becomes_multi_page_tiff(thin_executable, tmp_path):
    pages = [images.disks(90 + 10 * i, 110, 6, seed=40 + i, radius=(4, 18)) for i in range(3)]
    folder = tmp_path / "in"
    folder.mkdir()
    fax, single = folder / "fax.tif", folder / "single.tiff"
    first, *rest = [Image.fromarray(~page).convert("1") for page in pages]
    first.save(fax, save_all=True, append_images=rest, compression="group4")
    first.save(single, compression="group4")
    expected = _bytes(thin_batch(thin_executable, tmp_path / "thin", [fax, single]))
    assert set(expected) == {"fax-skeleton.tif", "single-skeleton.tif"}
    batch = run_batch("-o", tmp_path / "batch", "--workers", 2, fax, single)
    assert batch.returncode == 0, batch.stderr
    assert _bytes(tmp_path / "batch") == expected
    with Image.open(tmp_path / "batch" / "fax-skeleton.tif") as written:
        assert written.n_frames == 3
        for i, page in enumerate(pages):
            written.seek(i)
            skeleton = ~np.asarray(written.convert("L"), dtype=np.uint8).astype(bool)
            assert np.array_equal(skeleton, thinning.thin(page)), i


def test_jpeg_inputs(thin_executable, tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    shape = images.disks(80, 120, 8, seed=50, radius=(5, 20))
    grey = _grey(shape, 51)
    rgb = np.stack([grey, grey, np.full_like(grey, 128)], axis=-1)
    made = [folder / name for name in ("grey.jpg", "colour.jpeg", "progressive.jpg")]
    Image.fromarray(grey).save(made[0], quality=90)
    Image.fromarray(rgb).save(made[1], quality=90)
    Image.fromarray(rgb).save(made[2], quality=90, progressive=True)
    cut = folder / "cut.jpg"
    cut.write_bytes(made[1].read_bytes()[:-200])
    expected = _bytes(thin_batch(thin_executable, tmp_path / "thin", made))
    assert set(expected) == {"grey-skeleton.png", "colour-skeleton.png", "progressive-skeleton.png"}
    batch = run_batch("-o", tmp_path / "batch", "--workers", 2, *made, cut)
    assert batch.returncode == 2, batch.stderr
    assert any(line.startswith("failed") and "cut.jpg" in line and "truncated JPEG" in line
               for line in batch.stderr.splitlines()), batch.stderr
    assert _bytes(tmp_path / "batch") == expected


def slow_inputs(folder):
    """Twenty files that take a moment each, so a kill or an interrupt lands
    in the middle of a batch."""
    folder.mkdir()
    inputs = []
    for i in range(20):
        shape = np.zeros((1500, 1500 + 10 * i), bool)
        shape[2:-2, 2:-2] = True
        shape[300 + 20 * i : 400 + 20 * i, 100:900] = False
        inputs.append(folder / f"square{i}.pbm")
        pbm.write(inputs[-1], shape)
    return inputs


def wait_for_outputs(out, count, process):
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and process.poll() is None:
        if out.exists() and len(list(out.glob("*-skeleton.png"))) >= count:
            break
        time.sleep(0.02)
    return len(list(out.glob("*-skeleton.png")))


def start_batch(*args):
    return subprocess.Popen([sys.executable, "-m", "thinning.batch", *map(str, args)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def completed_outputs(out):
    return {name: data for name, data in _bytes(out).items() if not name.startswith(".")}


def test_a_killed_worker_loses_no_file(thin_executable, tmp_path):
    from distributed import Client, LocalCluster

    inputs = slow_inputs(tmp_path / "in")
    expected = _bytes(thin_batch(thin_executable, tmp_path / "thin", inputs))
    out = tmp_path / "out"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as client:
        pids = client.run(os.getpid)
        batch = start_batch("-o", out, "--scheduler", cluster.scheduler_address, *inputs)
        done_at_kill = wait_for_outputs(out, 2, batch)
        os.kill(next(iter(pids.values())), signal.SIGKILL)
        stdout, stderr = batch.communicate(timeout=240)
    assert 2 <= done_at_kill < 20, "the worker was not killed in the middle of the batch"
    assert batch.returncode == 0, stderr
    assert "20 of 20 files thinned" in stdout
    assert completed_outputs(out) == expected


def test_an_interrupted_batch_resumes_where_it_stopped(thin_executable, tmp_path):
    inputs = slow_inputs(tmp_path / "in")
    expected = _bytes(thin_batch(thin_executable, tmp_path / "thin", inputs))
    out = tmp_path / "out"
    batch = start_batch("-o", out, "--workers", 2, *inputs)
    done_at_interrupt = wait_for_outputs(out, 2, batch)
    batch.send_signal(signal.SIGINT)
    _, stderr = batch.communicate(timeout=120)
    assert batch.returncode == 130, stderr
    assert "interrupted" in stderr
    finished = completed_outputs(out)
    assert 2 <= done_at_interrupt <= len(finished) < 20, "the interrupt did not land in the middle"
    assert all(expected[name] == data for name, data in finished.items())

    resumed = run_batch("-o", out, "--workers", 2, *inputs)
    assert resumed.returncode == 0, resumed.stderr
    assert f"{len(finished)} already up to date" in resumed.stdout
    assert completed_outputs(out) == expected


def test_an_unreachable_scheduler_is_an_error(tmp_path):
    image = tmp_path / "a.pbm"
    pbm.write(image, np.ones((4, 4)))
    env = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
    process = subprocess.run([sys.executable, "-m", "thinning.batch", "-o", str(tmp_path / "out"), "--scheduler",
                              "tcp://127.0.0.1:1", str(image)], capture_output=True, text=True, env=env, timeout=60)
    assert process.returncode == 1 and "127.0.0.1:1" in process.stderr, process.stderr


USAGE_ERRORS = [
    ["-o", "x", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1", "a.png"],
    ["-o", "x", "--threshold", "0", "a.png"],
    ["-o", "x", "--workers", "0", "a.png"],
    ["-o", "x"],
    ["a.png"],
]


@pytest.mark.parametrize("args", USAGE_ERRORS, ids=" ".join)
def test_usage_errors_exit_with_1(args, tmp_path):
    process = run_batch(*args)
    assert process.returncode == 1 and "usage:" in process.stderr, process.stderr


def test_preserve_topology(thin_executable, tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    inputs = []
    for name, image in images.TABLE.items():
        inputs.append(folder / (name.replace(" ", "-") + ".pbm"))
        pbm.write(inputs[-1], image)
    batch = run_batch("-o", tmp_path / "out", "--workers", 2, "--preserve-topology", "-n", 3, *inputs)
    assert batch.returncode == 0, batch.stderr
    for path, image in zip(inputs, images.TABLE.values()):
        written = images.read_png(tmp_path / "out" / (path.stem + "-skeleton.png"))
        np.testing.assert_array_equal(written, thinning.thin(image, 3, preserve_topology=True))
    help_text = subprocess.run([thin_executable, "--help"], capture_output=True, text=True).stdout
    if "--preserve-topology" not in help_text:
        pytest.skip("this thin has no --preserve-topology yet; compared with thinning.thin only")
    expected = thin_batch(thin_executable, tmp_path / "thin", inputs, "--preserve-topology", "-n", "3")
    assert _bytes(tmp_path / "out") == _bytes(expected)


def test_rule_by_name_as_thin_takes_it(thin_executable, tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    inputs = []
    for name, image in images.TABLE.items():
        inputs.append(folder / (name.replace(" ", "-") + ".pbm"))
        pbm.write(inputs[-1], image)
    batch = run_batch("-o", tmp_path / "out", "--workers", 2, "--rule", "SKIMAGE-thin", "-n", 2, *inputs)
    assert batch.returncode == 0, batch.stderr
    for path, image in zip(inputs, images.TABLE.values()):
        written = images.read_png(tmp_path / "out" / (path.stem + "-skeleton.png"))
        np.testing.assert_array_equal(written, thinning.thin(image, 2, rule="skimage-thin"))
    expected = thin_batch(thin_executable, tmp_path / "thin", inputs, "--rule", "skimage-thin", "-n", "2")
    assert _bytes(tmp_path / "out") == _bytes(expected)

    # Refused before anything is started or written, with the plug-in's list.
    for args in (["--rule", "no-such-rule"], ["--preserve-topology", "--rule", "opencv-guohall"]):
        refused = run_batch("-o", tmp_path / "never", *args, *inputs)
        assert refused.returncode == 1, refused.stderr
        assert args[-1] in refused.stderr
        assert not (tmp_path / "never").exists()
    listed = run_batch("-o", tmp_path / "never", "--rule", "no-such-rule", *inputs).stderr
    assert all(rule.name in listed for rule in thinning.rules())


def _records(folder):
    return {p.name for p in folder.iterdir() if p.suffix == ".thin"}


def test_thin_and_the_batch_resume_each_others_work(inputs, thin_executable, tmp_path):
    out = tmp_path / "out"
    some = inputs[:6]
    thin_batch(thin_executable, out, some, "--threshold", "90")
    assert _records(out) == {name + ".thin" for name in _bytes(out)}
    written = _mtimes(out)
    same = run_batch("-o", out, "--workers", 2, "--threshold", "90", *some)
    assert same.returncode == 0, same.stderr
    assert "0 of 6 files thinned" in same.stdout and "6 already up to date" in same.stdout
    assert _mtimes(out) == written
    changed = run_batch("-o", out, "--workers", 2, "--threshold", "91", *some[:2], *some[2:])
    assert "6 of 6 files thinned" in changed.stdout and "(6 threshold changed)" in changed.stdout
    again = subprocess.run([thin_executable, "-o", out, "--threshold", "91", *some], capture_output=True, text=True)
    assert "0 of 6 files thinned" in again.stdout and "6 already up to date" in again.stdout, again.stdout


def test_the_batch_has_thins_analysis_and_page_options(thin_executable, tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    pages = [images.disks(90, 110, 6, seed=70 + i, radius=(4, 18)) for i in range(2)]
    first, second = [Image.fromarray(~page).convert("1") for page in pages]
    first.save(folder / "fax.tif", save_all=True, append_images=[second], compression="group4")
    pbm.write(folder / "map.pbm", images.disks(120, 100, 8, seed=80, radius=(5, 20)))
    inputs = [folder / "fax.tif", folder / "map.pbm"]
    options = ["--prune", "6", "--graphs", "--svgs", "--tolerance", "1.5", "--page", "2"]
    expected = _bytes(thin_batch(thin_executable, tmp_path / "thin", inputs, *options))
    assert set(expected) == {f"{stem}-skeleton.{ext}" for stem in ("fax", "map") for ext in ("json", "svg")} | {
        "fax-skeleton.tif", "map-skeleton.png"}
    batch = run_batch("-o", tmp_path / "batch", "--workers", 2, *options, *inputs)
    assert batch.returncode == 0, batch.stderr
    assert _bytes(tmp_path / "batch") == expected
    pruned_less = run_batch("-o", tmp_path / "batch", "--workers", 2, *options, "--prune", "3", *inputs)
    assert "2 of 2 files thinned" in pruned_less.stdout and "prune changed" in pruned_less.stdout


def test_two_inputs_with_one_output_name_are_refused_before_anything_is_written(tmp_path):
    for sub in ("a", "b"):
        (tmp_path / sub).mkdir()
        pbm.write(tmp_path / sub / "scan.pbm", np.ones((6, 6)))
    out = tmp_path / "out"
    process = run_batch("-o", out, "--workers", 1, tmp_path / "a" / "scan.pbm", tmp_path / "b" / "scan.pbm")
    assert process.returncode == 1, process.stderr
    assert "refusing to run" in process.stderr and "nothing written" in process.stderr
    assert not out.exists()


def test_workers_that_cannot_import_the_package_stop_the_batch_at_once(tmp_path):
    from distributed import LocalCluster

    pbm.write(tmp_path / "a.pbm", np.ones((6, 6)))
    # Dask's own worker command with an environment that cannot see this
    # package, as Debian's dask worker is beside a package in a venv.
    env = {name: value for name, value in os.environ.items() if name not in ("PYTHONPATH", "VIRTUAL_ENV")}
    with LocalCluster(n_workers=0, processes=False, protocol="tcp", host="127.0.0.1",
                      dashboard_address=None) as cluster:
        worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
                                   "--nthreads", "1", "--no-nanny", "--no-dashboard"], env=env, cwd="/",
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            from distributed import Client

            with Client(cluster.scheduler_address) as client:
                client.wait_for_workers(1, timeout=60)
            process = run_batch("-o", tmp_path / "out", "--scheduler", cluster.scheduler_address, tmp_path / "a.pbm")
        finally:
            worker.terminate()
            worker.wait(timeout=30)
    assert process.returncode == 1, process.stderr
    lines = [line for line in process.stderr.splitlines() if line.startswith("thinning.batch:")]
    assert len(lines) == 1 and "cannot run the thinning package" in lines[0], process.stderr
    assert "ModuleNotFoundError" in lines[0] and "no file was sent" in lines[0]
    assert not list((tmp_path / "out").iterdir())
