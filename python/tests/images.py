"""Test images, made with a fixed seed, and PBM files of them."""

import re

import numpy as np


def disks(height, width, count, seed, radius=(3, 30)):
    """Filled disks of random size and place: shape True."""
    rng = np.random.default_rng(seed)
    y, x = np.ogrid[:height, :width]
    image = np.zeros((height, width), bool)
    for _ in range(count):
        cy, cx = rng.integers(0, height), rng.integers(0, width)
        r = rng.integers(*radius)
        image |= (y - cy) ** 2 + (x - cx) ** 2 <= r * r
    return image


def strokes(height, width, seed):
    """Thick horizontal, vertical and slanted bars with holes punched in."""
    rng = np.random.default_rng(seed)
    image = np.zeros((height, width), bool)
    for _ in range(6):
        y0, x0 = rng.integers(0, height), rng.integers(0, width)
        image[y0 : y0 + rng.integers(4, 12), :] = True
        image[:, x0 : x0 + rng.integers(4, 12)] = True
    y, x = np.ogrid[:height, :width]
    image |= np.abs((y - x * 0.7) % 40) < 6
    image &= rng.random((height, width)) > 0.03
    return image


# name -> image; odd widths and rows shorter than a byte on purpose.
TABLE = {
    "one pixel": np.ones((1, 1), bool),
    "row": np.ones((1, 13), bool),
    "column": np.ones((11, 1), bool),
    "blank": np.zeros((9, 17), bool),
    "full": np.ones((23, 31), bool),
    "noise": np.random.default_rng(5).random((37, 45)) < 0.55,
    "disks": disks(181, 203, 25, seed=1),
    "strokes": strokes(157, 149, seed=2),
}


def write_pbm(path, image):
    """Raw PBM (P4): 1 is black, the shape."""
    image = np.asarray(image, bool)
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (image.shape[1], image.shape[0]))
        f.write(np.packbits(image, axis=1).tobytes())


def read_pbm(path):
    data = open(path, "rb").read()
    header = re.match(rb"P4\s+(\d+)\s+(\d+)\s", data)
    assert header, data[:20]
    width, height = int(header[1]), int(header[2])
    bits = np.frombuffer(data[header.end() :], np.uint8).reshape(height, -1)
    return np.unpackbits(bits, axis=1, count=width).astype(bool)


def read_png(path):
    """A 1-bit skeleton as thin writes it: black (0) is the shape."""
    from PIL import Image

    return np.asarray(Image.open(path).convert("L")) < 128
