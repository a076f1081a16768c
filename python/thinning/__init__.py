"""Thinning of binary images down to their skeletons, with the thinning
filter plug-in (the engine behind the ``thin`` command).

>>> import numpy as np, thinning
>>> image = np.zeros((7, 9), bool); image[2:5, 1:8] = True
>>> thinning.thin(image).sum()
5

``thinning.thin`` works on NumPy arrays; ``python3 -m thinning.batch``
thins many image files on a Dask cluster.
"""

from ._thinning import __version__, thin

__all__ = ["thin", "__version__"]
