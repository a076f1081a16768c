"""Thinning of binary images down to their skeletons, with the thinning
filter plug-in (the engine behind the ``thin`` command).

>>> import numpy as np, thinning
>>> image = np.zeros((7, 9), bool); image[2:5, 1:8] = True
>>> thinning.thin(image).sum()
5

``thinning.thin`` works on NumPy arrays, with the filter's own rule or any
rule of ``thinning.rules()`` (``rule="skimage-thin"`` and the like give
other tools' output bit for bit; ``thinning.compat`` offers those tools'
own calls); ``python3 -m thinning.batch`` thins many image files on a Dask
cluster.
"""

from typing import NamedTuple

from ._thinning import __version__, distance_transform, prune, thin, usable_processors
from ._thinning import branch_columns as _branch_columns
from ._thinning import branches as _branches
from ._thinning import networkx_fields as _networkx_fields
from ._thinning import rules as _rules
from ._thinning import skeleton_graph as _skeleton_graph

__all__ = ["thin", "rules", "Rule", "prune", "skeleton_graph", "SkeletonGraph", "branches", "Branches",
           "distance_transform", "usable_processors", "__version__"]


class Rule(NamedTuple):
    """One thinning rule of the plug-in, as ``thinning.rules()`` lists it."""

    name: str  #: what thin(rule=...) takes
    steps: int  #: parallel steps a pass
    border: str  #: beyond the image: "repeat-edge", "background" or "fixed" (border pixels stay)
    keeps_topology: bool  #: no shape or hole is ever lost or split
    reproduces: str  #: the tool whose output it gives bit for bit; "" for the filter's own rules
    description: str


def rules():
    """The plug-in's thinning rules, in its order (the first is the default),
    as a tuple of ``thinning.Rule``."""
    return tuple(Rule(**facts) for facts in _rules())


class SkeletonGraph(dict):
    """The dict of ``thinning.skeleton_graph``, with a networkx view."""

    def to_networkx(self):
        """A ``networkx.MultiGraph``: nodes by id with ``x``, ``y`` and
        ``kind``, one edge per skeleton edge (loops and parallel edges
        included) with ``length`` and ``path``. Needs networkx
        (Debian: python3-networkx)."""
        try:
            import networkx
        except ImportError as e:
            raise ImportError("to_networkx needs networkx (Debian: python3-networkx)") from e
        node_fields, edge_fields = _networkx_fields()
        graph = networkx.MultiGraph(width=self["width"], height=self["height"])
        for node in self["nodes"]:
            graph.add_node(node["id"], **{name: node[name] for name in node_fields if name in node})
        for edge in self["edges"]:
            graph.add_edge(edge["from"], edge["to"], **{name: edge[name] for name in edge_fields if name in edge})
        return graph


def skeleton_graph(skeleton, image=None):
    return SkeletonGraph(_skeleton_graph(skeleton, image))


skeleton_graph.__doc__ = _skeleton_graph.__doc__


class Branches(list):
    """The list of ``thinning.branches``, with a pandas view."""

    def __init__(self, rows, columns):
        super().__init__(rows)
        self.columns = columns

    def to_pandas(self):
        """A ``pandas.DataFrame``, one row per branch, its columns those of
        ``thin --branches`` in order (even when there is no branch). Needs
        pandas (Debian: python3-pandas)."""
        try:
            import pandas
        except ImportError as e:
            raise ImportError("to_pandas needs pandas (Debian: python3-pandas)") from e
        return pandas.DataFrame(list(self), columns=self.columns)


def branches(skeleton, image=None):
    return Branches(_branches(skeleton, image), _branch_columns(image is not None))


branches.__doc__ = _branches.__doc__
