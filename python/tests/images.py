"""Test images, made with a fixed seed (their PBM files: pbm.py)."""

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


def read_png(path):
    """A 1-bit skeleton as thin writes it: black (0) is the shape."""
    from PIL import Image

    return np.asarray(Image.open(path).convert("L")) < 128


def random_shape(rng, large=False):
    """One random binary image for the exactness tests: noise, disks or bars
    at a density from 0.1 to 0.9, some with noise flipped, half of them with
    strokes along and across the edges. Mostly small (1 to 32 pixels a side,
    some up to 96); `large` ones are 100 to 300 pixels a side."""
    if large:
        height, width = rng.integers(100, 301, 2)
    else:
        height, width = rng.integers(1, 33, 2) if rng.random() < 0.75 else rng.integers(1, 97, 2)
    density = rng.uniform(0.1, 0.9)
    kind = rng.integers(3)
    if kind == 0:
        image = rng.random((height, width)) < density
    else:
        image = np.zeros((height, width), bool)
        y, x = np.ogrid[:height, :width]
        while image.mean() < density * 0.8:
            if kind == 1:  # disks, some cut by the edges
                cy, cx = rng.integers(-2, height + 2), rng.integers(-2, width + 2)
                r = rng.integers(1, max(2, min(height, width) // 2 + 2))
                image |= (y - cy) ** 2 + (x - cx) ** 2 <= r * r
            else:  # bars
                y0, x0 = rng.integers(0, height), rng.integers(0, width)
                image[y0 : y0 + rng.integers(1, 8), x0 : x0 + rng.integers(1, 8 + width // 2)] = True
        if rng.random() < 0.3:
            image ^= rng.random((height, width)) < 0.05
    if rng.random() < 0.5:
        for _ in range(rng.integers(1, 5)):
            thick = rng.integers(1, 4)
            side = rng.integers(4)
            if side == 0:
                image[:thick, rng.integers(0, width) :] = True
            elif side == 1:
                image[-thick:, : rng.integers(1, width + 1)] = True
            elif side == 2:
                image[rng.integers(0, height) :, :thick] = True
            else:
                image[: rng.integers(1, height + 1), -thick:] = True
    return image


def random_shapes(seed, count, large):
    """`count` small random images and `large` large ones, from `seed`."""
    rng = np.random.default_rng(seed)
    return [random_shape(rng) for _ in range(count)] + [random_shape(rng, True) for _ in range(large)]


def text(image):
    """A small image as rows of '#' and '.', for failure messages."""
    return "\n".join("".join("#" if v else "." for v in row) for row in np.asarray(image, bool))
