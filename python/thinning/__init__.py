"""Thinning of binary images down to their skeletons, with the thinning
filter plug-in (the engine behind the ``thin`` command).

>>> import numpy as np, thinning
>>> image = np.zeros((7, 9), bool); image[2:5, 1:8] = True
>>> thinning.thin(image).sum()
5

``thinning.thin`` works on NumPy arrays; ``python3 -m thinning.batch``
thins many image files on a Dask cluster.
"""

from ._thinning import __version__, prune, thin, usable_processors
from ._thinning import skeleton_graph as _skeleton_graph

__all__ = ["thin", "prune", "skeleton_graph", "SkeletonGraph", "usable_processors", "__version__"]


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
        graph = networkx.MultiGraph(width=self["width"], height=self["height"])
        for node in self["nodes"]:
            graph.add_node(node["id"], x=node["x"], y=node["y"], kind=node["kind"])
        for edge in self["edges"]:
            graph.add_edge(edge["from"], edge["to"], length=edge["length"], path=edge["path"])
        return graph


def skeleton_graph(skeleton):
    return SkeletonGraph(_skeleton_graph(skeleton))


skeleton_graph.__doc__ = _skeleton_graph.__doc__
