"""OpenCV's ``cv2.ximgproc.thinning``, as OpenCV 4.6.0 defines it, on the
rules "opencv-zhangsuen" and "opencv-guohall":

    from thinning.compat.cv2 import thinning, THINNING_ZHANGSUEN, THINNING_GUOHALL

Same signature, argument checks, uint8 result (0 and 255) and arrays. As
OpenCV does, the source is divided by 255 with rounding, so 128 to 255 is
shape; dst is checked but never written (the result is a new array); an
unknown thinningType thins nothing. Failures raise cv2.error when OpenCV is
installed, else this module's ``error``.
"""

import inspect
import operator

import numpy as np

import thinning as _thinning

__all__ = ["thinning", "THINNING_ZHANGSUEN", "THINNING_GUOHALL", "ximgproc", "error"]

THINNING_ZHANGSUEN = 0
THINNING_GUOHALL = 1
_RULES = {THINNING_ZHANGSUEN: "opencv-zhangsuen", THINNING_GUOHALL: "opencv-guohall"}

# numpy's element types that OpenCV's Python bindings turn into a Mat, by
# the depth they get (int64 and uint64 become 32-bit, as the bindings do).
_DEPTHS = {np.dtype(np.uint8): "8U", np.dtype(np.int8): "8S", np.dtype(np.uint16): "16U",
           np.dtype(np.int16): "16S", np.dtype(np.int32): "32S", np.dtype(np.int64): "32S",
           np.dtype(np.uint64): "32S", np.dtype(np.float32): "32F", np.dtype(np.float64): "64F"}
_DEPTH_CODES = {"8U": 0, "8S": 1, "16U": 2, "16S": 3, "32S": 4, "32F": 5, "64F": 6}


class Error(Exception):
    """What a failed call raises when OpenCV is not installed (with OpenCV,
    cv2.error): the same text as OpenCV's."""


def _error_class():
    try:
        import cv2
    except ImportError:
        return Error
    return cv2.error


def __getattr__(name):
    # cv2.error itself when OpenCV is installed, so that `except cv2.error`
    # catches this module's failures; imported only when asked for.
    if name == "error":
        return _error_class()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _argument_error(reason, argument=None):
    lines = [reason, f"Expected Ptr<cv::UMat> for argument '{argument}'" if argument else reason]
    return _error_class()("OpenCV(4.6.0) :-1: error: (-5:Bad argument) in function 'thinning'\n"
                          "> Overload resolution failed:\n" + "".join(f">  - {l}\n" for l in lines))


def _checked_array(value, name):
    """The array OpenCV's bindings would make of an argument, as numpy."""
    if value is None:
        return None
    if isinstance(value, (bool, int, float, np.generic)) and not isinstance(value, np.ndarray):
        # A scalar becomes a 4 x 1 Mat of doubles.
        return np.full((4, 1), float(value) if not isinstance(value, np.generic) else value,
                       np.float64)
    if not isinstance(value, np.ndarray):
        raise _argument_error(f"{name} is not a numpy array, neither a scalar", name)
    if value.dtype not in _DEPTHS:
        raise _argument_error(f"{name} data type = {value.dtype.num} is not supported", name)
    return value


def _mat_layout_fits(array):
    """Whether a Mat can take the array's memory as it is (an output array
    must): rows and pixels in order, the pixels of a row packed."""
    if array.ndim == 0:
        return True
    item = array.itemsize
    if array.ndim == 3:
        if array.strides[2] != item:
            return False
        item *= array.shape[2]
        strides = array.strides[:2]
    else:
        strides = array.strides
    if strides[-1] != item and array.shape[-1] > 1:
        return False
    return all(s >= 0 for s in strides) and (len(strides) < 2 or strides[0] >= strides[1] * array.shape[1])


def _type_error(depth, channels):
    code = _DEPTH_CODES[depth] + 8 * (channels - 1)
    name = f"CV_{depth}C{channels}"
    return _error_class()(
        "OpenCV(4.6.0) thinning: error: (-2:Unspecified error) in function "
        "'void cv::ximgproc::thinning(cv::InputArray, cv::OutputArray, int)'\n"
        ">  (expected: 'processed.type() == CV_8UC1'), where\n"
        f">     'processed.type()' is {code} ({name})\n"
        "> must be equal to\n"
        ">     'CV_8UC1' is 0 (CV_8UC1)\n")


_PARAMETERS = ("src", "dst", "thinningType")


def _bound(args, kwargs):
    """(src, dst, thinningType) from a call, refused in OpenCV's words (a
    cv2.error, not Python's TypeError) when they do not fit."""
    if len(args) > len(_PARAMETERS):
        raise _argument_error(f"thinning() takes at most 3 arguments ({len(args)} given)")
    values = dict(zip(_PARAMETERS, args))
    for name, value in kwargs.items():
        if name not in _PARAMETERS:
            raise _argument_error(f"'{name}' is an invalid keyword argument for thinning()")
        if name in values:
            position = _PARAMETERS.index(name) + 1
            raise _argument_error(f"argument for thinning() given by name ('{name}') and position "
                                  f"({position})")
        values[name] = value
    if "src" not in values:
        raise _argument_error("thinning() missing required argument 'src' (pos 1)")
    return values["src"], values.get("dst"), values.get("thinningType", THINNING_ZHANGSUEN)


def thinning(*args, **kwargs):
    """thinning(src[, dst[, thinningType]]) -> dst

    Applies a binary blob thinning operation, as ``cv2.ximgproc.thinning``:
    src is an 8-bit single-channel image (numpy uint8, 2-D, or 3-D with one
    channel, or 1-D as one column) whose values 128 to 255 are the blobs.
    thinningType is THINNING_ZHANGSUEN (default) or THINNING_GUOHALL.
    Returns a new uint8 array of 0 and 255.

    >>> import numpy as np
    >>> bar = np.zeros((5, 9), np.uint8); bar[1:4, 1:8] = 200
    >>> thinning(bar)[1:4]
    array([[  0,   0,   0,   0,   0,   0,   0,   0,   0],
           [  0,   0, 255, 255, 255, 255,   0,   0,   0],
           [  0,   0,   0,   0,   0,   0,   0,   0,   0]], dtype=uint8)
    >>> thinning(bar, thinningType=THINNING_GUOHALL)[2]
    array([  0,   0, 255, 255, 255, 255, 255,   0,   0], dtype=uint8)
    """
    src, dst, thinningType = _bound(args, kwargs)
    src = _checked_array(src, "src")
    if dst is not None and not isinstance(dst, (bool, int, float, np.generic)):
        dst = _checked_array(dst, "dst")
        if not _mat_layout_fits(dst):
            raise _argument_error("Layout of the output array dst is incompatible with cv::Mat", "dst")
    if thinningType is None:
        thinningType = THINNING_ZHANGSUEN
    if isinstance(thinningType, bool):
        raise _argument_error("Argument 'thinningType' must be integer, not bool")
    try:
        kind = operator.index(thinningType)
    except TypeError:
        raise _argument_error("Argument 'thinningType' is required to be an integer") from None
    if not -(2**31) <= kind < 2**31:
        raise _argument_error("integer won't fit into a C int")

    # No channels at all is a Mat of the most channels, not an empty one.
    no_channels = src is not None and src.ndim == 3 and src.shape[2] == 0
    if (src is None or src.size == 0) and not (no_channels and src.shape[0] * src.shape[1]):
        raise _error_class()("OpenCV(4.6.0) thinning: error: (-5:Bad argument) Matrix operand is "
                             "an empty matrix. in function 'checkOperandsExist'\n")
    if src.ndim == 0:
        src = src.reshape(1, 1)
    elif src.ndim == 1:
        src = src.reshape(-1, 1)
    elif src.ndim > 3:
        raise _error_class()("OpenCV(4.6.0) thinning: error: (-209:Sizes of input arguments do not "
                             "match) The operation is neither 'array op array' (where arrays have "
                             "the same size and type), nor 'array op scalar', nor 'scalar op array' "
                             "in function 'binary_op'\n")
    channels = src.shape[2] if src.ndim == 3 else 1
    depth = _DEPTHS[src.dtype]
    if depth != "8U" or channels != 1:
        raise _type_error(depth, channels if channels else 512)
    if src.ndim == 3:
        src = src[:, :, 0]

    # src / 255 rounded to the nearest: 1 from 128 up.
    shape = src >= 128
    rule = _RULES.get(kind)
    if rule is not None:
        shape = _thinning.thin(shape, rule=rule)
    return shape.view(np.uint8) * np.uint8(255)


thinning.__signature__ = inspect.Signature(
    [inspect.Parameter("src", inspect.Parameter.POSITIONAL_OR_KEYWORD),
     inspect.Parameter("dst", inspect.Parameter.POSITIONAL_OR_KEYWORD, default=None),
     inspect.Parameter("thinningType", inspect.Parameter.POSITIONAL_OR_KEYWORD,
                       default=THINNING_ZHANGSUEN)])


class _XimgprocModule:
    """``cv2.ximgproc``'s thinning names, for code that reaches them as
    cv2.ximgproc.thinning."""

    thinning = staticmethod(thinning)
    THINNING_ZHANGSUEN = THINNING_ZHANGSUEN
    THINNING_GUOHALL = THINNING_GUOHALL


ximgproc = _XimgprocModule()
