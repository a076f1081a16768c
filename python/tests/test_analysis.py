"""thinning.prune and thinning.skeleton_graph against thin --prune and
thin --graph, and the networkx view."""

import json
import os
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

import images
import pbm
import thinning


def picture(*rows):
    return np.array([[c == "#" for c in row] for row in rows])


LINE_WITH_SPUR = picture(
    "...................",
    ".#################.",
    ".........#.........",
    ".........#.........",
    ".........#.........",
    "...................")


@pytest.mark.parametrize("limit, spur_stays", [(3, True), (4, False), (0, True)])
def test_prune_removes_the_spur_below_the_limit(limit, spur_stays):
    before = LINE_WITH_SPUR.copy()
    pruned = thinning.prune(LINE_WITH_SPUR.astype(np.uint8), limit)
    assert pruned.dtype == np.bool_ and pruned.shape == LINE_WITH_SPUR.shape
    expected = LINE_WITH_SPUR.copy()
    if not spur_stays:
        expected[2:5, 9] = False
    np.testing.assert_array_equal(pruned, expected)
    np.testing.assert_array_equal(LINE_WITH_SPUR, before)  # the input is left alone


@pytest.mark.parametrize("bad, error", [(np.zeros((2, 2, 2)), ValueError), ("text", TypeError)])
def test_prune_refuses_what_is_not_an_image(bad, error):
    with pytest.raises(error):
        thinning.prune(bad, 3)


@pytest.mark.parametrize("limit, error, message", [
    (-1, ValueError, "must be at least 0, not -1"),
    (None, TypeError, "must be an integer, not NoneType"),
    (2.5, TypeError, "must be an integer, not float"),
])
def test_prune_refuses_a_bad_limit(limit, error, message):
    with pytest.raises(error, match=message):
        thinning.prune(LINE_WITH_SPUR, limit)


def test_empty_images_have_empty_graphs():
    assert thinning.prune(np.zeros((0, 4), bool), 5).shape == (0, 4)
    assert thinning.skeleton_graph(np.zeros((3, 0), bool)) == {"width": 0, "height": 3, "nodes": [], "edges": []}


@pytest.mark.parametrize("limit", [0, 6])
def test_the_same_as_thin_prune_and_graph(thin_executable, tmp_path, limit):
    for name, image in images.TABLE.items():
        source, out, graph = tmp_path / "in.pbm", tmp_path / "out.pbm", tmp_path / "graph.json"
        pbm.write(source, image)
        subprocess.run([thin_executable, "-q", "--prune", str(limit), "--graph", graph, source, out], check=True)
        pruned = thinning.prune(thinning.thin(image), limit)
        np.testing.assert_array_equal(pruned, pbm.read(out), err_msg=name)
        assert thinning.skeleton_graph(pruned, image=image) == json.load(open(graph)), name


def test_thin_graph_and_skeleton_graph_write_the_same_fields_in_the_same_order(thin_executable, tmp_path):
    # Equal dicts may still differ in their order of keys; both come from one list of fields.
    image = images.TABLE["strokes"]
    source, out, graph = tmp_path / "in.pbm", tmp_path / "out.pbm", tmp_path / "graph.json"
    pbm.write(source, image)
    subprocess.run([thin_executable, "-q", "--graph", graph, source, out], check=True)
    written = json.load(open(graph))
    ours = thinning.skeleton_graph(pbm.read(out), image=image)
    assert written["nodes"] and written["edges"]
    for part in ("nodes", "edges"):
        assert [list(item) for item in ours[part]] == [list(item) for item in written[part]], part
    assert list(ours) == list(written)

def test_to_networkx_has_every_node_and_edge():
    networkx = pytest.importorskip("networkx")
    ring_with_tail = picture(
        ".......",
        ".###...",
        ".#.#...",
        ".###...",
        "...#...",
        "...#...",
        ".......")
    graph = thinning.skeleton_graph(ring_with_tail)
    g = graph.to_networkx()
    assert isinstance(g, networkx.MultiGraph)
    assert sorted(g.nodes) == [0, 1]
    assert g.nodes[0] == {"x": 3, "y": 3, "kind": "junction"}
    assert g.degree(0) == 3 and g.degree(1) == 1  # the ring is a self-loop: two ends
    assert sorted(length for _, _, length in g.edges(data="length")) == [2, 8]
    assert g.graph == {"width": 7, "height": 7}


@pytest.mark.parametrize("analyse", [
    lambda image: thinning.prune(image, 10),
    lambda image: thinning.skeleton_graph(image),
], ids=["prune", "skeleton_graph"])
def test_ctrl_c_stops_the_analysis(analyse):
    # Noise this size passed as a skeleton takes many seconds to prune.
    image = np.random.default_rng(1).random((6000, 6000)) < 0.5
    signalled = []

    def interrupt():
        time.sleep(0.3)
        signalled.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Thread(target=interrupt)
    with pytest.raises(KeyboardInterrupt):
        timer.start()
        analyse(image)
    stopped = time.monotonic()
    timer.join()
    # Stopped at the next poll, not when the analysis would have ended.
    assert stopped - signalled[0] < 5, stopped - signalled[0]
    assert thinning.prune(LINE_WITH_SPUR, 4)[2:5, 9].sum() == 0  # still works afterwards
