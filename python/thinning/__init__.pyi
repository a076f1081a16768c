# Signatures for type checkers only: the docstrings are the ones help() shows,
# written once, in the extension module (python/src/module.cpp) and in
# __init__.py.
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
) -> npt.NDArray[np.bool_]: ...

class Rule(NamedTuple):
    name: str
    steps: int
    border: str
    keeps_topology: bool
    reproduces: str
    description: str

def rules() -> Tuple[Rule, ...]: ...
def prune(skeleton: npt.ArrayLike, min_branch_length: int) -> npt.NDArray[np.bool_]: ...
def usable_processors() -> int: ...

class SkeletonGraph(dict):
    def to_networkx(self) -> Any: ...

def skeleton_graph(skeleton: npt.ArrayLike, image: Optional[npt.ArrayLike] = None) -> SkeletonGraph: ...

class Branches(list[dict[str, Any]]):
    columns: list[str]
    def to_pandas(self) -> Any: ...

def branches(skeleton: npt.ArrayLike, image: Optional[npt.ArrayLike] = None) -> Branches: ...
def distance_transform(image: npt.ArrayLike) -> npt.NDArray[np.float64]: ...
