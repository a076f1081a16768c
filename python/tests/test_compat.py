"""thinning.compat against the installed tools it stands in for: the same
call gives the same array, dtype and shape, or the same error, and the same
warnings (scikit-image 0.19.3 and OpenCV 4.6.0 of Debian bookworm)."""

import doctest
import inspect
import re
import subprocess
import sys
import warnings

import cv2
import numpy as np
import pytest
import skimage.morphology

import thinning.compat
import thinning.compat.cv2
import thinning.compat.skimage


def _disk(height, width, value=1, dtype=np.uint8):
    y, x = np.ogrid[:height, :width]
    image = (y - height / 2) ** 2 + (x - width / 2.5) ** 2 < (min(height, width) / 2.6) ** 2
    image[height // 3, :] = True  # a bar across, touching both edges
    return image.astype(dtype) * dtype(value) if dtype is not bool else image


def _outcome(function, args, kwargs):
    """What a call gives: ("array", dtype, shape, values) or ("raises", type,
    message), with the warnings it gave as (category, text)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = function(*args, **kwargs)
            outcome = ("array", type(result), result.dtype, result.shape, result.tolist())
        except Exception as e:
            outcome = ("raises", type(e), str(e))
    return outcome, [(w.category, str(w.message)) for w in caught]


D = _disk(20, 23)
SK_CASES = {
    "uint8 0/1": (D,),
    "bool": (D.astype(bool),),
    "int8": (D.astype(np.int8),),
    "uint16": (D.astype(np.uint16),),
    "int64": (D.astype(np.int64),),
    "float32": (D.astype(np.float32),),
    "big endian": (D.astype(">i4"),),
    "Fortran order": (np.asfortranarray(D),),
    "every other column": (D[:, ::2],),
    "0/2": (D * 2,),
    "0/255": (D * 255,),
    "-1": (-D.astype(np.int8),),
    "halves": (D * 0.5,),
    "1.9": (D * 1.9,),
    "256 wraps to 0": (D.astype(np.int32) * 256,),
    "257 wraps to 1": (D.astype(np.int32) * 257,),
    "NaN": (np.where(D, np.nan, 0.0),),
    "complex": (D.astype(np.complex64),),
    "object": (D.astype(object),),
    "strings": (D.astype(str),),
    "empty": (np.zeros((0, 5), np.uint8),),
    "empty both ways": (np.zeros((0, 0)),),
    "1 x 1": (np.ones((1, 1), np.uint8),),
    "1 x 9": (np.ones((1, 9), np.uint8),),
    "9 x 1": (np.ones((9, 1), np.uint8),),
    "2 x 2": (np.ones((2, 2), np.uint8),),
    "1-D": (np.zeros(3, np.uint8),),
    "0-D": (np.array(1),),
    "4-D": (np.zeros((3, 3, 3, 3), np.uint8),),
    "list": (D.tolist(),),
    "None": (None,),
}
SK_METHOD_CASES = {
    "zhang": ((D,), dict(method="zhang")),
    "None": ((D,), dict(method=None)),
    "Zhang": ((D,), dict(method="Zhang")),
    "unknown": ((D,), dict(method="foo")),
    "1": ((D,), dict(method=1)),
    "zhang on 3-D": ((np.zeros((3, 3, 3), np.uint8),), dict(method="zhang")),
    "lee on 1-D": ((np.zeros(3, np.uint8),), dict(method="lee")),
    "positional method": ((D, "zhang"), {}),
    "unknown keyword": ((D,), dict(foo=1)),
    "image by name": ((), dict(image=D)),
}


@pytest.mark.parametrize("args,kwargs", [(a, {}) for a in SK_CASES.values()] + list(SK_METHOD_CASES.values()),
                         ids=list(SK_CASES) + [f"method {n}" for n in SK_METHOD_CASES])
def test_skeletonize_answers_as_scikit_image(args, kwargs):
    assert _outcome(thinning.compat.skimage.skeletonize, args, kwargs) == \
        _outcome(skimage.morphology.skeletonize, args, kwargs)


@pytest.mark.parametrize("args,kwargs", [
    ((np.zeros((4, 5, 6), np.uint8),), {}),
    ((np.zeros((4, 5, 6), np.uint8),), dict(method="foo")),
    ((D,), dict(method="lee")),
])
def test_skeletonize_refuses_lees_method_by_name(args, kwargs):
    # scikit-image has it (and answers); this package has no rule for it.
    skimage.morphology.skeletonize(*args, **kwargs)
    with pytest.raises(NotImplementedError, match="Lee's method.*'lee'"):
        thinning.compat.skimage.skeletonize(*args, **kwargs)


SQUARE = np.zeros((20, 20), np.uint8)
SQUARE[3:17, 2:18] = 1
THIN_CASES = {
    "bool": ((SQUARE.astype(bool),), {}),
    "halves": ((SQUARE * 0.5,), {}),
    "0/2": ((SQUARE * 2,), {}),
    "NaN is shape": ((np.where(SQUARE, np.nan, 0.0),), {}),
    "complex": ((SQUARE * 1j,), {}),
    "object": ((SQUARE.astype(object),), {}),
    "strings": ((SQUARE.astype(str),), {}),
    "list": ((SQUARE.tolist(),), {}),
    "1 x 1": ((np.ones((1, 1)),), {}),
    "2 x 2": ((np.ones((2, 2)),), {}),
    "empty": ((np.zeros((0, 5)),), {}),
    "empty both ways": ((np.zeros((0, 0)),), {}),
    "empty 1-D": ((np.zeros(0),), {}),
    "empty 3-D": ((np.zeros((0, 3, 3)),), {}),
    "1-D": ((np.ones(4),), {}),
    "3-D": ((np.ones((3, 3, 3)),), {}),
    "0-D": ((np.array(1),), {}),
    "None": ((None,), {}),
    "a str": (("a",), {}),
    "unknown keyword": ((SQUARE,), dict(foo=1)),
    "image by name": ((), dict(image=SQUARE)),
    # The old name of max_num_iter, with scikit-image's FutureWarning.
    "max_iter": ((SQUARE,), dict(max_iter=2)),
    "max_iter and max_num_iter": ((SQUARE,), dict(max_num_iter=2, max_iter=3)),
    "max_iter and a positional limit": ((SQUARE, 2), dict(max_iter=3)),
}
# scikit-image 0.19.3 makes passes 0, 1, ... while the count is below the
# limit, and takes 0 as no limit.
LIMITS = [None, 0, 0.0, False, True, 0.5, 1, 1.5, 2, 3, np.int64(2), np.float64(1.2), -1, -5,
          np.nan, np.inf, -np.inf, 10**12, "2", [3]]


@pytest.mark.parametrize("args,kwargs", list(THIN_CASES.values()) + [((SQUARE, n), {}) for n in LIMITS]
                         + [((SQUARE,), dict(max_num_iter=n)) for n in (None, 2)],
                         ids=list(THIN_CASES) + [f"limit {n!r}" for n in LIMITS] + ["limit None by name",
                                                                                     "limit 2 by name"])
def test_thin_answers_as_scikit_image(args, kwargs):
    assert _outcome(thinning.compat.skimage.thin, args, kwargs) == \
        _outcome(skimage.morphology.thin, args, kwargs)


def test_signatures_are_the_tools_own():
    for ours, theirs in [(thinning.compat.skimage.skeletonize, skimage.morphology.skeletonize),
                         (thinning.compat.skimage.thin, skimage.morphology.thin)]:
        assert inspect.signature(ours) == inspect.signature(theirs)
    assert str(inspect.signature(thinning.compat.cv2.thinning)) == "(src, dst=None, thinningType=0)"
    assert (thinning.compat.cv2.THINNING_ZHANGSUEN, thinning.compat.cv2.THINNING_GUOHALL) == \
        (cv2.ximgproc.THINNING_ZHANGSUEN, cv2.ximgproc.THINNING_GUOHALL)
    assert thinning.compat.cv2.error is cv2.error
    assert thinning.compat.cv2.ximgproc.thinning is thinning.compat.cv2.thinning


def _cv_outcome(function, args, kwargs):
    """As _outcome, with OpenCV's errors reduced to what a caller can rely on:
    the error codes, the Mat types and the reasons the bindings give."""
    outcome, caught = _outcome(function, args, kwargs)
    if outcome[0] == "raises":
        text = outcome[2]
        outcome = ("raises", outcome[1], re.findall(r"\(-\d+:[^)]*\)", text), re.findall(r"CV_\w+", text),
                   re.findall(r">  - (.*)", text))
    return outcome, caught


G = _disk(21, 24, 255)
RNG = np.random.default_rng(4)
GREY = np.where(G > 0, RNG.integers(120, 256, G.shape), RNG.integers(0, 136, G.shape)).astype(np.uint8)
CV_CASES = {
    "0/255": ((G,), {}),
    "grey: 128 and up is shape": ((GREY,), {}),
    "Guo-Hall": ((GREY,), dict(thinningType=cv2.ximgproc.THINNING_GUOHALL)),
    "type by position": ((G, None, 1), {}),
    "unknown type 2 thins nothing": ((GREY,), dict(thinningType=2)),
    "type -1": ((GREY,), dict(thinningType=-1)),
    "type None": ((G,), dict(thinningType=None)),
    "type numpy int": ((G,), dict(thinningType=np.int64(1))),
    "type -2**31": ((G,), dict(thinningType=-(2**31))),
    "type 2**31": ((G,), dict(thinningType=2**31)),
    "type float": ((G,), dict(thinningType=1.0)),
    "type str": ((G,), dict(thinningType="1")),
    "type bool": ((G,), dict(thinningType=True)),
    "src by name": ((), dict(src=G)),
    "no src": ((), {}),
    "src twice": ((G,), dict(src=G)),
    "dst twice": ((G, None), dict(dst=None)),
    "four arguments": ((G, None, 0, 1), {}),
    "unknown keyword": ((G,), dict(foo=1)),
    "one channel": ((G[:, :, None],), {}),
    "three channels": ((np.dstack([G] * 3),), {}),
    "two channels": ((np.zeros((4, 4, 2), np.uint8),), {}),
    "no channels": ((np.zeros((4, 4, 0), np.uint8),), {}),
    "int8 three channels": ((np.zeros((4, 4, 3), np.int8),), {}),
    "4-D": ((np.zeros((4, 4, 1, 2), np.uint8),), {}),
    "1-D is a column": ((G[5],), {}),
    "0-D": ((np.array(200, np.uint8),), {}),
    "empty": ((np.zeros((0, 5), np.uint8),), {}),
    "empty the other way": ((np.zeros((4, 0), np.uint8),), {}),
    "empty int8": ((np.zeros((0, 4), np.int8),), {}),
    "1 x 1": ((np.full((1, 1), 255, np.uint8),), {}),
    "3 x 3 full": ((np.full((3, 3), 200, np.uint8),), {}),
    "127 is background": ((np.full((4, 4), 127, np.uint8),), {}),
    "Fortran order": ((np.asfortranarray(GREY),), {}),
    "every other pixel": ((GREY[::2, ::2],), {}),
    "rows reversed": ((GREY[::-1],), {}),
    "list": ((G.tolist(),), {}),
    "None": ((None,), {}),
    "str": (("abc",), {}),
    "a number": ((5,), {}),
    "dst of another shape": ((G, np.zeros((5, 5), np.uint8)), {}),
    "dst float": ((G, np.zeros(G.shape, np.float32)), {}),
    "dst Fortran order": ((G, np.zeros(G.shape, np.uint8, order="F")), {}),
    "dst every other column": ((G, np.zeros((G.shape[0], 2 * G.shape[1]), np.uint8)[:, ::2]), {}),
    "dst rows reversed": ((G, np.zeros(G.shape, np.uint8)[::-1]), {}),
    "dst padded rows": ((G, np.zeros((G.shape[0], 40), np.uint8)[:, : G.shape[1]]), {}),
    "dst one channel": ((G, np.zeros(G.shape + (1,), np.uint8)), {}),
    "dst 0-D": ((G, np.array(3, np.uint8)), {}),
    "dst a number": ((G, 5), {}),
    "dst list": ((G, []), {}),
    "dst str": ((G, "abc"), {}),
    "dst uint32": ((G, np.zeros(G.shape, np.uint32)), {}),
    "dst bool": ((G, np.zeros(G.shape, bool)), {}),
    "bad src before bad type": (([1], None, 1.5), {}),
    "bad dst before bad type": ((G, [], 1.5), {}),
}
for _dtype in [bool, np.int8, np.uint16, np.int16, np.int32, np.int64, np.uint32, np.uint64, np.float16,
               np.float32, np.float64, np.longdouble, np.complex64]:
    CV_CASES[f"dtype {np.dtype(_dtype)}"] = (((G > 0).astype(_dtype),), {})


@pytest.mark.parametrize("args,kwargs", list(CV_CASES.values()), ids=list(CV_CASES))
def test_cv2_thinning_answers_as_opencv(args, kwargs):
    assert _cv_outcome(thinning.compat.cv2.thinning, args, kwargs) == \
        _cv_outcome(cv2.ximgproc.thinning, args, kwargs)


def test_cv2_thinning_never_writes_dst():
    # OpenCV hands back a new array even for a dst of the right shape and
    # type, in place included; dst keeps what it held.
    for thin in (cv2.ximgproc.thinning, thinning.compat.cv2.thinning):
        dst = np.full(GREY.shape, 7, np.uint8)
        result = thin(GREY, dst)
        assert (dst == 7).all() and not np.shares_memory(result, dst)
        source = GREY.copy()
        np.testing.assert_array_equal(thin(source, source), cv2.ximgproc.thinning(GREY))
        np.testing.assert_array_equal(source, GREY)


def _examples(function, globs):
    """Runs the examples of a docstring; the number of examples that failed."""
    finder = doctest.DocTestFinder(recurse=False)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = finder.find(function, function.__name__, globs=globs)
    assert sum(len(t.examples) for t in tests) > 0, f"{function.__name__} has no examples"
    for test in tests:
        runner.run(test)
    return runner.failures


@pytest.mark.parametrize("name", ["skeletonize", "thin"])
def test_scikit_images_own_examples_give_its_arrays(name):
    # The examples of scikit-image's docstring, with its function swapped for ours.
    theirs = getattr(skimage.morphology, name)
    assert _examples(theirs, {"np": np, name: theirs}) == 0
    assert _examples(theirs, {"np": np, name: getattr(thinning.compat.skimage, name)}) == 0


@pytest.mark.parametrize("function", [thinning.compat.skimage.skeletonize, thinning.compat.skimage.thin,
                                      thinning.compat.cv2.thinning])
def test_our_examples_give_the_tools_arrays(function):
    # Our own docstrings' examples, run with the tool they stand in for too.
    tool = {"skeletonize": skimage.morphology.skeletonize, "thin": skimage.morphology.thin,
            "thinning": cv2.ximgproc.thinning}[function.__name__]
    names = {"np": np, "THINNING_GUOHALL": cv2.ximgproc.THINNING_GUOHALL}
    assert _examples(function, {**names, function.__name__: function}) == 0
    assert _examples(function, {**names, function.__name__: tool}) == 0


def test_without_opencv_the_drop_in_works_and_raises_its_own_error():
    code = """
import sys
sys.modules["cv2"] = None  # import cv2 fails
import numpy as np, thinning, thinning.compat.cv2 as drop_in
grey = np.random.default_rng(1).integers(0, 256, (40, 50)).astype(np.uint8)
expected = thinning.thin(grey >= 128, rule="opencv-guohall").view(np.uint8) * 255
np.testing.assert_array_equal(drop_in.thinning(grey, None, drop_in.THINNING_GUOHALL), expected)
assert drop_in.error is drop_in.Error
try:
    drop_in.thinning(grey.astype(np.int8))
except drop_in.error as e:
    assert "CV_8SC1" in str(e), e
else:
    raise AssertionError("an int8 image was taken")
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
