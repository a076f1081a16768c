"""Every rule that reproduces another tool, held against that tool as Debian
installs it (scikit-image 0.19.3, OpenCV 4.6.0): thousands of random images
from 1 x 1 to 300 x 300, real images, every pass limit the tool has, through
thinning.thin, thinning.compat and the thin command."""

import pathlib
import subprocess
import sys

import cv2
import numpy as np
import pytest
import skimage.morphology

import images
import pbm
import thinning
import thinning.compat.cv2
import thinning.compat.skimage

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import real_images  # noqa: E402  (the Debian-packaged images the benchmarks use)

RANDOM = images.random_shapes(seed=21, count=2000, large=16)


def _opencv(kind):
    return lambda image, limit: cv2.ximgproc.thinning(image.view(np.uint8) * np.uint8(255), thinningType=kind) > 0


# rule -> (the tool on a bool image and a pass limit, the limits the tool has)
PEERS = {
    "skimage-skeletonize": (lambda image, limit: skimage.morphology.skeletonize(image), [None]),
    "skimage-thin": (lambda image, limit: skimage.morphology.thin(image, limit), [1, 2, 3, None]),
    "opencv-zhangsuen": (_opencv(cv2.ximgproc.THINNING_ZHANGSUEN), [None]),
    "opencv-guohall": (_opencv(cv2.ximgproc.THINNING_GUOHALL), [None]),
}
CASES = [(rule, limit) for rule, (_, limits) in PEERS.items() for limit in limits]

# The real images the tools thin in well under a second each.
REAL = ["text (scan)", "page (scan)", "bw_text", "horse", "coins", "retina vessels", "microaneurysms",
        "phantom", "matplotlib logo", "text 14 px", "text 72 px", "text 160 px bold"]


@pytest.mark.parametrize("rule", PEERS)
def test_the_rule_is_listed_with_the_tool_it_reproduces(rule):
    listed = {facts.name: facts for facts in thinning.rules()}
    tool = "scikit-image" if rule.startswith("skimage") else "OpenCV"
    assert listed[rule].reproduces.startswith(tool), listed[rule]


def _differences(rule, limit, inputs, results):
    """Where our `results` are not what the tool gives on `inputs`: a
    message naming how many differ and showing the smallest, or ""."""
    peer = PEERS[rule][0]
    wrong = [(image, ours) for image, ours in zip(inputs, results) if not np.array_equal(ours, peer(image, limit))]
    if not wrong:
        return ""
    image, ours = min(wrong, key=lambda pair: pair[0].size)
    message = f"{rule}, limit {limit}: {len(wrong)} of {len(inputs)} images differ"
    if image.size <= 400:
        message += (f"; the smallest:\n{images.text(image)}\nours:\n{images.text(ours)}"
                    f"\nthe tool's:\n{images.text(peer(image, limit))}")
    return message


def _ours(rule, limit, inputs):
    # One thread: the images are small (many threads give the same, see below).
    return [thinning.thin(image, limit, rule=rule, threads=1) for image in inputs]


@pytest.mark.parametrize("rule,limit", CASES)
def test_random_images_give_the_tools_output(rule, limit):
    assert not _differences(rule, limit, RANDOM, _ours(rule, limit, RANDOM))


@pytest.fixture(scope="module")
def real():
    found = dict(real_images.images())
    missing = [name for name in REAL if name not in found]
    assert not missing, f"not installed: {missing} (scripts/install-deps installs them)"
    return [found[name]() for name in REAL]


@pytest.mark.parametrize("rule,limit", CASES)
def test_real_images_give_the_tools_output(rule, limit, real):
    assert not _differences(rule, limit, real, _ours(rule, limit, real))


def _grey(image, rng):
    """The image as OpenCV's callers hand it over: grey levels, 128 and up the shape."""
    return np.where(image, rng.integers(128, 256, image.shape), rng.integers(0, 128, image.shape)).astype(np.uint8)


@pytest.mark.parametrize("rule,kind", [("opencv-zhangsuen", cv2.ximgproc.THINNING_ZHANGSUEN),
                                       ("opencv-guohall", cv2.ximgproc.THINNING_GUOHALL)])
def test_the_cv2_drop_in_gives_opencvs_arrays(rule, kind):
    rng = np.random.default_rng(kind)
    wrong = 0
    for image in RANDOM[::5]:
        grey = _grey(image, rng)
        ours = thinning.compat.cv2.thinning(grey, thinningType=kind)
        theirs = cv2.ximgproc.thinning(grey, thinningType=kind)
        wrong += not (ours.dtype == theirs.dtype and np.array_equal(ours, theirs))
    assert wrong == 0, f"{wrong} of {len(RANDOM[::5])} differ"


@pytest.mark.parametrize("rule,limit", [(rule, limit) for rule, limit in CASES if rule.startswith("skimage")])
def test_the_skimage_drop_ins_give_scikit_images_arrays(rule, limit):
    ours = thinning.compat.skimage.skeletonize if rule == "skimage-skeletonize" else thinning.compat.skimage.thin
    theirs = getattr(skimage.morphology, ours.__name__)
    args = () if limit is None else (limit,)
    wrong = 0
    for image in RANDOM[::5]:
        wrong += not np.array_equal(ours(image.view(np.uint8), *args), theirs(image.view(np.uint8), *args))
    assert wrong == 0, f"{wrong} of {len(RANDOM[::5])} differ"


@pytest.mark.parametrize("rule,limit", [(rule, limit) for rule, limit in CASES if limit in (None, 2)])
def test_thin_rule_gives_the_tools_output(rule, limit, thin_executable, plugin_path, tmp_path):
    inputs = RANDOM[:: len(RANDOM) // 40] + RANDOM[-2:]
    paths = []
    for i, image in enumerate(inputs):
        paths.append(tmp_path / f"in{i}.pbm")
        pbm.write(paths[-1], image)
    out = tmp_path / "out"
    subprocess.run([thin_executable, "--plugin", plugin_path, "-q", "--rule", rule.upper(), "-n", str(limit or 0),
                    "-o", out, *paths], check=True)
    written = [images.read_png(out / f"in{i}-skeleton.png") for i in range(len(inputs))]
    assert not _differences(rule, limit, inputs, written)
