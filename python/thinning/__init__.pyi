from typing import Any, NamedTuple, Optional, Tuple

import numpy as np
import numpy.typing as npt

__version__: str

def thin(
    image: npt.ArrayLike,
    max_num_iter: Optional[int] = None,
    *,
    rule: str = "filter",
    preserve_topology: bool = False,
    threads: Optional[int] = None,
) -> npt.NDArray[np.bool_]:
    """Thin the shapes of a binary image down to their skeletons.

    image: 2-D array-like, non-zero is shape (bool, integer or floating dtype,
    any memory order or view). max_num_iter: None thins to the skeleton,
    n >= 0 makes at most n passes (0 returns the image as bools).
    rule: a name from thinning.rules(); "filter" is the filter's own rule.
    preserve_topology: True is rule="topology". threads: None uses every
    processor this process may use (usable_processors()), 1 one thread; the
    result is the same for every count. Returns a new bool array of the
    image's shape.
    """
    ...

class Rule(NamedTuple):
    name: str
    steps: int
    border: str
    keeps_topology: bool
    reproduces: str
    description: str

def rules() -> Tuple[Rule, ...]:
    """The plug-in's thinning rules, in its order (the first is the default)."""
    ...

def prune(skeleton: npt.ArrayLike, min_branch_length: int) -> npt.NDArray[np.bool_]:
    """Remove every end branch (spur) of fewer than min_branch_length pixels,
    as thin --prune does; lines are never shortened, loops never opened.
    Returns a new bool array, a subset of the skeleton."""
    ...

def usable_processors() -> int:
    """The processors this process may use: its CPU affinity mask, cut down
    to its cgroup's CPU quota (rounded up), at least 1."""
    ...

class SkeletonGraph(dict):
    def to_networkx(self) -> Any: ...

def skeleton_graph(skeleton: npt.ArrayLike, image: Optional[npt.ArrayLike] = None) -> SkeletonGraph:
    """The skeleton as the dict thin --graph writes as JSON: width, height,
    nodes (id, x, y, kind) and edges (from, to, length, path); with the
    shape it was thinned from (image), node widths and edge width_mean,
    width_min and width_max."""
    ...

class Branches(list[dict[str, Any]]):
    columns: list[str]
    def to_pandas(self) -> Any: ...

def branches(skeleton: npt.ArrayLike, image: Optional[npt.ArrayLike] = None) -> Branches:
    """One dict per edge, the columns of thin --branches: id, from, to,
    from_kind, to_kind, length, euclidean_distance, width_mean, width_min,
    width_max (with image), from_x, from_y, to_x, to_y."""
    ...

def distance_transform(image: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """The exact Euclidean distance of every shape pixel to the nearest
    background pixel's centre (outside the image is background); 0 on the
    background."""
    ...
