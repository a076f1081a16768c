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

def skeleton_graph(skeleton: npt.ArrayLike) -> SkeletonGraph:
    """The skeleton as the dict thin --graph writes as JSON: width, height,
    nodes (id, x, y, kind) and edges (from, to, length, path)."""
    ...
