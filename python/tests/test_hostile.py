"""Hostile arrays for every function that takes an image: arrays that NumPy
converts into temporaries, and views whose shapes promise more pixels than
the plug-in counts while costing no memory."""

import numpy as np
import pytest

import thinning

# Each entry point, called so that its result shows the image's pixels.
FUNCTIONS = {
    "thin": lambda image: thinning.thin(image, 0),
    "prune": lambda image: thinning.prune(image, 0),
    "skeleton_graph": thinning.skeleton_graph,
}


def _pattern():
    rng = np.random.default_rng(5)
    return rng.integers(0, 2, (7, 45)).astype(bool)


PATTERN = _pattern()

# Inputs that np.asarray turns into a new array the caller never sees.
TEMPORARIES = [
    ("big-endian float zeros", np.zeros((7, 45), ">f8"), np.zeros((7, 45), bool)),
    ("big-endian float pattern", PATTERN.astype(">f8"), PATTERN),
    ("big-endian half pattern", PATTERN.astype(">f2"), PATTERN),
    ("list of lists", PATTERN.astype(int).tolist(), PATTERN),
    ("list of lists of zeros", np.zeros((7, 45), int).tolist(), np.zeros((7, 45), bool)),
]


@pytest.mark.parametrize("function", list(FUNCTIONS))
@pytest.mark.parametrize("name,image,pixels", TEMPORARIES, ids=[t[0] for t in TEMPORARIES])
def test_converted_arrays_are_read_while_alive(function, name, image, pixels):
    call = FUNCTIONS[function]
    # Churn the allocator between calls so that freed memory is reused.
    for _ in range(3):
        result = call(image)
        _ = [np.ones((7, 45), ">f8") for _ in range(8)]
        expected = call(np.ascontiguousarray(pixels))
        if function == "skeleton_graph":
            assert result == expected
        else:
            np.testing.assert_array_equal(result, pixels)


# Shapes beyond the plug-in's limits, as views of one element: refused as a
# bad argument before anything of their size is allocated.
TOO_LARGE = [
    (50000, 50000),
    (100000, 100000),
    (1, 2**31),
    (2**31, 1),
    (1, 2**32 + 16),
    (2**32 + 16, 1),
    (3, 2**32 // 3 + 1),
    (0, 2**31),
    (2**33, 0),
]


@pytest.mark.parametrize("function", list(FUNCTIONS))
@pytest.mark.parametrize("shape", TOO_LARGE, ids=str)
@pytest.mark.parametrize("dtype", [np.bool_, np.float64])
def test_shapes_past_the_limits_are_value_errors(function, shape, dtype):
    view = np.broadcast_to(np.ones(1, dtype).reshape(1, 1), shape)
    with pytest.raises(ValueError, match="image"):
        FUNCTIONS[function](view)


@pytest.mark.parametrize("function", list(FUNCTIONS))
def test_the_largest_shapes_within_the_limits_still_run(function):
    # Zero-stride views of a long row and a long column pass the check.
    for shape in [(1, 2**16), (2**16, 1)]:
        view = np.broadcast_to(np.bool_(True), shape)
        result = FUNCTIONS[function](view)
        if function == "skeleton_graph":
            assert (result["height"], result["width"]) == shape
        else:
            assert result.shape == shape and result.all()
