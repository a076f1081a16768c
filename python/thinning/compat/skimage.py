"""scikit-image's ``skimage.morphology.skeletonize`` (2-D) and ``thin``, as
scikit-image 0.19.3 defines them, on the rules "skimage-skeletonize" and
"skimage-thin":

    from thinning.compat.skimage import skeletonize, thin

Same signatures, argument checks, errors, warnings and bool results; the
arrays are identical. What this package has no rule for (Lee's method, the
default for 3-D images) raises NotImplementedError.
"""

import functools
import math
import warnings

import numpy as np

import thinning

__all__ = ["skeletonize", "thin"]

SKELETONIZE_RULE = "skimage-skeletonize"
THIN_RULE = "skimage-thin"


def skeletonize(image, *, method=None):
    """Compute the skeleton of a binary image, as
    ``skimage.morphology.skeletonize`` does.

    image : ndarray, 2-D. After conversion to uint8 (as scikit-image converts
        it), every value must be 0 or 1 (ValueError otherwise).
    method : None or "zhang" for the 2-D rule. "lee", and every 3-D image,
        raise NotImplementedError: this package has no rule for Lee's method.

    Returns a new bool array of the image's shape.

    >>> import numpy as np
    >>> X, Y = np.ogrid[0:9, 0:9]
    >>> ellipse = (1./3 * (X - 4)**2 + (Y - 4)**2 < 3**2).astype(np.uint8)
    >>> skeletonize(ellipse).astype(np.uint8)[2:8, 3:6]
    array([[0, 0, 0],
           [0, 1, 0],
           [0, 1, 0],
           [0, 1, 0],
           [0, 1, 0],
           [0, 0, 0]], dtype=uint8)
    """
    # An array, not any array-like: scikit-image reads image.ndim first too.
    ndim = image.ndim
    if ndim == 2 and (method is None or method == "zhang"):
        return _zhang(image)
    if ndim == 3 and method == "zhang":
        raise ValueError('skeletonize method "zhang" only works for 2D images.')
    if ndim == 3 or (ndim == 2 and method == "lee"):
        raise NotImplementedError(
            "thinning has no rule for Lee's method (skeletonize with method='lee', the default "
            "for 3-D images): use skimage.morphology.skeletonize for it; "
            f"thinning.compat.skimage.skeletonize runs the 2-D rule {SKELETONIZE_RULE!r} only")
    raise ValueError(f"skeletonize requires a 2D or 3D image as input, got {ndim}D.")


def _zhang(image):
    # uint8 as scikit-image makes it: 256 wraps to 0, 0.5 and NaN become 0,
    # with numpy's own warnings.
    image = image.astype(np.uint8)
    if image.size and image.max() > 1:
        raise ValueError("Image contains values other than 0 and 1")
    return thinning.thin(image, rule=SKELETONIZE_RULE)


def _renamed_max_iter(function):
    """scikit-image 0.19's old name of max_num_iter, with its warning."""

    @functools.wraps(function)
    def call(*args, **kwargs):
        if "max_iter" in kwargs:
            warnings.warn("`max_iter` is a deprecated argument name for `thin`. It will be removed "
                          "in version 1.0. Please use `max_num_iter` instead.", FutureWarning,
                          stacklevel=2)
            kwargs["max_num_iter"] = kwargs.pop("max_iter")
        return function(*args, **kwargs)

    return call


@_renamed_max_iter
def thin(image, max_num_iter=None):
    """Perform morphological thinning of a binary image, as
    ``skimage.morphology.thin`` does.

    image : binary (M, N) array-like; non-zero is shape.
    max_num_iter : the most passes. As in scikit-image 0.19.3, None and 0
        both thin until a pass removes nothing, a fraction counts as the
        next whole pass and a negative limit makes none.

    Returns a new bool array.

    >>> import numpy as np
    >>> square = np.zeros((7, 7), dtype=np.uint8)
    >>> square[1:-1, 2:-2] = 1
    >>> square[0, 1] =  1
    >>> thin(square).astype(np.uint8)
    array([[0, 1, 0, 0, 0, 0, 0],
           [0, 0, 1, 0, 0, 0, 0],
           [0, 0, 0, 1, 0, 0, 0],
           [0, 0, 0, 1, 0, 0, 0],
           [0, 0, 0, 1, 0, 0, 0],
           [0, 0, 0, 0, 0, 0, 0],
           [0, 0, 0, 0, 0, 0, 0]], dtype=uint8)
    """
    image = np.asanyarray(image)
    if image.size == 0:
        raise ValueError("The parameter `image` cannot be an empty array")
    if image.ndim != 2:
        raise ValueError("The parameter `image` must be a 2-dimensional array")
    # thinning.thin reads bool, integers and floats as non-zero; other
    # dtypes become bools as scikit-image makes them.
    if image.dtype.kind not in "biuf":
        image = image.astype(bool)
    return thinning.thin(image, _passes(max_num_iter), rule=THIN_RULE)


def _passes(max_num_iter):
    """The passes scikit-image 0.19.3 makes for max_num_iter (None: until
    a pass removes nothing): it counts passes 0, 1, ... while the count is
    below the limit, and takes a limit of 0 or None as no limit."""
    limit = max_num_iter or np.inf
    if not 0 < limit:  # a str raises TypeError here, as in scikit-image
        return 0
    return None if limit == np.inf else math.ceil(limit)
