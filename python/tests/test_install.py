"""The package as users install it: cmake --install into a prefix, and
pip install --no-build-isolation . (offline) in a virtual environment that
sees the system's packages. Each installed copy must import, thin, and load
its own plug-in."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parent.parent.parent
CHECK = """
import pathlib, numpy as np, thinning, thinning.batch
image = np.zeros((30, 40), bool); image[5:25, 5:35] = True
assert thinning.thin(image, 1).sum() < image.sum()
here = pathlib.Path(thinning.__file__).parent
assert (here / "__init__.pyi").exists() and (here / "libthinning-filter.so").exists()
import thinning.compat.cv2, thinning.compat.skimage
assert pathlib.Path(thinning.compat.skimage.__file__).parent == here / "compat"
assert len(thinning.rules()) > 2 and thinning.rules()[0].name == "filter"
np.testing.assert_array_equal(thinning.compat.skimage.thin(image), thinning.thin(image, rule="skimage-thin"))
assert thinning.compat.cv2.thinning(image.view(np.uint8) * np.uint8(255)).max() == 255
print(here, thinning.__version__)
"""


def clean_environment():
    env = dict(os.environ)
    for name in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV"):
        env.pop(name, None)
    return env


def check_installed(python, env, expected_folder):
    result = subprocess.run([python, "-c", CHECK], env=env, cwd="/", capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    folder, version = result.stdout.split()
    assert pathlib.Path(folder).is_relative_to(expected_folder)
    assert version == os.environ.get("THINNING_PROJECT_VERSION", version)
    batch = subprocess.run([python, "-m", "thinning.batch", "--help"], env=env, cwd="/", capture_output=True, text=True)
    assert batch.returncode == 0 and "--scheduler" in batch.stdout, batch.stderr


def test_cmake_install_puts_the_package_into_the_prefix(tmp_path):
    build = os.environ.get("THINNING_BUILD_DIR")
    if not build:
        pytest.skip("THINNING_BUILD_DIR (set by ctest) names the build to install")
    subprocess.run(["cmake", "--install", build, "--prefix", tmp_path], check=True, capture_output=True)
    packages = [p.parent for p in tmp_path.glob("lib/python3*/*-packages/thinning")]
    assert len(packages) == 1, list(tmp_path.rglob("thinning"))
    env = clean_environment()
    env["PYTHONPATH"] = str(packages[0])
    check_installed(sys.executable, env, packages[0])


def test_pip_install_offline_in_a_virtual_environment(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(REPO, source, ignore=shutil.ignore_patterns("build", ".git", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    pip = subprocess.run([venv / "bin" / "pip", "install", "--no-build-isolation", "--no-index", "."],
                         cwd=source, env=clean_environment(), capture_output=True, text=True)
    assert pip.returncode == 0, pip.stdout[-3000:] + pip.stderr[-3000:]
    check_installed(venv / "bin" / "python", clean_environment(), venv)
    check_worker_command(venv / "bin" / "python", tmp_path)


def check_worker_command(python, tmp_path):
    """The README's worker command for a venv install runs a batch."""
    from distributed import Client, LocalCluster

    image = tmp_path / "bar.pbm"
    image.write_bytes(b"P1\n9 7\n" + b"0 " * 18 + (b"0 " + b"1 " * 7 + b"0 ") * 3 + b"0 " * 18)
    env = clean_environment()
    with LocalCluster(n_workers=0, processes=False, protocol="tcp", host="127.0.0.1",
                      dashboard_address=None) as cluster:
        address = cluster.scheduler_address
        worker = subprocess.Popen([python, "-m", "distributed.cli.dask_worker", address, "--nworkers", "1",
                                   "--nthreads", "1", "--no-dashboard"], env=env, cwd="/",
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with Client(address) as client:
                client.wait_for_workers(1, timeout=60)
            batch = subprocess.run([python, "-m", "thinning.batch", "--scheduler", address, "-o", tmp_path / "out",
                                    image], env=env, cwd="/", capture_output=True, text=True, timeout=120)
        finally:
            worker.terminate()
            worker.wait(timeout=30)
    assert batch.returncode == 0, batch.stderr
    assert (tmp_path / "out" / "bar-skeleton.png").exists()
