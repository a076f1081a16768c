"""Widths along the skeleton and the branch table: thinning.distance_transform
against scipy, widths of shapes of known size, thinning.branches against
thin --branches and skeleton_graph, and its pandas view."""

import csv
import math
import re
import subprocess
import sys

import numpy as np
import pytest
from scipy import ndimage

import images
import pbm
import thinning


def picture(*rows):
    return np.array([[c == "#" for c in row] for row in rows])


def scipy_distances(image):
    """scipy's exact transform, with the background border that stands for
    the outside of the image."""
    return ndimage.distance_transform_edt(np.pad(image, 1))[1:-1, 1:-1]


def noise(height, width, density, seed):
    return np.random.default_rng(seed).random((height, width)) < density


SHAPES = {
    "sparse noise": noise(37, 71, 0.3, 1),
    "dense noise": noise(64, 64, 0.9, 2),
    "nearly solid": noise(50, 130, 0.995, 3),
    "full": np.ones((23, 31), bool),
    "blank": np.zeros((9, 17), bool),
    "one row": np.ones((1, 40), bool),
    "one column": np.ones((40, 1), bool),
    "tall": noise(300, 5, 0.97, 4),
    "disks": images.disks(200, 180, 12, 5, radius=(5, 60)),
    "strokes": images.strokes(160, 210, 6),
}


@pytest.mark.parametrize("name", SHAPES)
def test_distance_transform_equals_scipy_exactly(name):
    image = SHAPES[name]
    distances = thinning.distance_transform(image)
    assert distances.dtype == np.float64 and distances.shape == image.shape
    np.testing.assert_array_equal(distances, scipy_distances(image))


def test_distance_transform_reads_any_array_like():
    image = SHAPES["disks"]
    expected = scipy_distances(image)
    for variant in (image.astype(np.uint8) * 7, image.astype(np.float32), np.asfortranarray(image)):
        np.testing.assert_array_equal(thinning.distance_transform(variant), expected)
    np.testing.assert_array_equal(thinning.distance_transform(image[::-1, ::2]),
                                  scipy_distances(image[::-1, ::2]))


def longest_edge(graph):
    return max(graph["edges"], key=lambda e: e["length"])


# Bars along the rows and slanted, thinned by the filter: the long edge
# down the middle of the bar measures the bar's thickness within half a
# pixel (the thickness across the bar, whatever its slant).
@pytest.mark.parametrize("thickness", [3, 4, 7, 10, 15])
@pytest.mark.parametrize("degrees", [0, 15, 30, 45, 70, 90])
def test_width_of_bars_is_their_thickness(thickness, degrees):
    size = 220
    y, x = np.mgrid[:size, :size].astype(float) - (size - 1) / 2
    angle = math.radians(degrees)
    across = -x * math.sin(angle) + y * math.cos(angle)
    along = x * math.cos(angle) + y * math.sin(angle)
    bar = (np.abs(across) <= thickness / 2) & (np.abs(along) <= 80)
    measured_thickness = bar.sum() / 160  # what the pixels hold, about the nominal one
    graph = thinning.skeleton_graph(thinning.thin(bar), image=bar)
    edge = longest_edge(graph)
    assert edge["length"] > 140
    assert abs(edge["width_mean"] - measured_thickness) <= 0.5, (edge["width_mean"], measured_thickness)
    assert edge["width_min"] <= edge["width_mean"] <= edge["width_max"]


# A filled disc thins to a dot or a short line at its centre; the node
# there measures the diameter within half a pixel.
@pytest.mark.parametrize("radius", [10, 12.5, 17.3, 24, 31.7])
def test_width_at_the_centre_of_a_disc_is_its_diameter(radius):
    size = int(2 * radius) + 9
    y, x = np.ogrid[:size, :size]
    centre = size // 2
    disc = (y - centre) ** 2 + (x - centre) ** 2 <= radius * radius
    graph = thinning.skeleton_graph(thinning.thin(disc), image=disc)
    widest = max(n["width"] for n in graph["nodes"])
    assert abs(widest - 2 * radius) <= 0.5, (widest, 2 * radius)


# A skeleton drawn by hand inside a T of bars three pixels thick.
T_SKELETON = picture(
    "....................",
    "....................",
    "..#################.",
    "..........#.........",
    "..........#.........",
    "..........#.........",
    "..........#.........",
    "..........#.........",
    "....................")
T_SHAPE = ndimage.binary_dilation(T_SKELETON, np.ones((3, 3), bool))


def test_branches_of_a_small_t():
    rows = thinning.branches(T_SKELETON, image=T_SHAPE)
    # The middle of a bar three pixels thick is 2 from the background:
    # 2 x 2 - 0.5. Where the stem leaves the bar, the background beside the
    # stem is sqrt(5) from the stem's first pixel, the largest distance next
    # to the last pixel of either arm and to the stem's first two.
    bar, joint = 3.5, 2 * math.sqrt(5) - 0.5
    expected = [
        dict(id=0, **{"from": 0, "to": 1}, from_kind="end", to_kind="junction", length=8.0,
             euclidean_distance=8.0, width_mean=(7 * bar + joint) / 8, width_min=bar, width_max=joint,
             from_x=2, from_y=2, to_x=10, to_y=2),
        dict(id=1, **{"from": 1, "to": 2}, from_kind="junction", to_kind="end", length=8.0,
             euclidean_distance=8.0, width_mean=(7 * bar + joint) / 8, width_min=bar, width_max=joint,
             from_x=10, from_y=2, to_x=18, to_y=2),
        dict(id=2, **{"from": 1, "to": 3}, from_kind="junction", to_kind="end", length=5.0,
             euclidean_distance=5.0, width_mean=(3 * bar + 2 * joint) / 5, width_min=bar, width_max=joint,
             from_x=10, from_y=2, to_x=10, to_y=7),
    ]
    assert len(rows) == len(expected)
    for row, want in zip(rows, expected):
        assert list(row) == list(want)  # the columns, in order
        assert row == pytest.approx(want)
    assert rows.columns == list(expected[0])
    graph = thinning.skeleton_graph(T_SKELETON, image=T_SHAPE)
    assert graph["nodes"][1]["kind"] == "junction"
    assert graph["nodes"][1]["width"] == pytest.approx(joint)


def reference_widths(skeleton, image):
    """The width at every pixel by the definition, from scipy: twice the
    largest distance among the pixel and its eight neighbours, less half a
    pixel."""
    largest = ndimage.maximum_filter(scipy_distances(image), size=3, mode="constant")
    return np.where(skeleton, 2 * largest - 0.5, 0)


@pytest.mark.parametrize("seed", range(4))
def test_edge_widths_follow_the_definition(seed):
    image = images.strokes(140, 170, 20 + seed) | images.disks(140, 170, 5, seed, radius=(4, 25))
    skeleton = thinning.thin(image)
    graph = thinning.skeleton_graph(skeleton, image)
    reference = reference_widths(skeleton, image)
    junction = [n["kind"] == "junction" for n in graph["nodes"]]
    assert sum(junction) > 3
    for edge in graph["edges"]:
        path = [tuple(p) for p in edge["path"]]
        last_is_node = True
        if edge["from"] == edge["to"] and len(path) > 1 and path[0] == path[-1]:
            path, last_is_node = path[:-1], False  # a ring's first pixel once
        leave_last = junction[edge["to"]] and last_is_node
        line = path[1 if junction[edge["from"]] else 0:len(path) - (1 if leave_last else 0)]
        widths = [reference[y, x] for x, y in (line or path)]
        assert (edge["width_mean"], edge["width_min"], edge["width_max"]) == pytest.approx(
            (np.mean(widths), min(widths), max(widths)))
    for node in graph["nodes"]:
        assert node["width"] > 0
    # every node's width is that of its widest pixel: its position is the
    # mean of its pixels, so the rounded position of a one-pixel node is it
    for node in graph["nodes"]:
        if node["x"] == int(node["x"]) and node["y"] == int(node["y"]) and node["kind"] != "junction":
            assert node["width"] == pytest.approx(reference[int(node["y"]), int(node["x"])])


def test_branches_without_the_shape_have_no_widths():
    rows = thinning.branches(T_SKELETON)
    assert len(rows) == 3
    assert all("width_mean" not in row for row in rows)
    assert rows.columns == [c for c in thinning.branches(T_SKELETON, T_SHAPE).columns if not c.startswith("width")]
    assert "width" not in thinning.skeleton_graph(T_SKELETON)["nodes"][0]


def test_branches_agree_with_the_graph():
    image = images.strokes(120, 150, 8)
    skeleton = thinning.thin(image)
    graph = thinning.skeleton_graph(skeleton, image)
    rows = thinning.branches(skeleton, image)
    assert len(rows) == len(graph["edges"]) > 10
    for i, (row, edge) in enumerate(zip(rows, graph["edges"])):
        assert row["id"] == i
        assert (row["from"], row["to"], row["length"]) == (edge["from"], edge["to"], edge["length"])
        assert (row["from_x"], row["from_y"]) == tuple(edge["path"][0])
        assert (row["to_x"], row["to_y"]) == tuple(edge["path"][-1])
        assert row["euclidean_distance"] == pytest.approx(
            math.hypot(row["to_x"] - row["from_x"], row["to_y"] - row["from_y"]))
        assert row["euclidean_distance"] <= row["length"] + 1e-9
        assert row["from_kind"] == graph["nodes"][row["from"]]["kind"]
        assert row["to_kind"] == graph["nodes"][row["to"]]["kind"]
        assert [row[k] for k in ("width_mean", "width_min", "width_max")] == [
            edge[k] for k in ("width_mean", "width_min", "width_max")]


def test_the_shape_must_be_the_skeletons_size():
    with pytest.raises(ValueError, match="image"):
        thinning.branches(T_SKELETON, image=T_SHAPE[:, 1:])
    with pytest.raises(ValueError, match="image"):
        thinning.skeleton_graph(T_SKELETON, image=T_SHAPE.T)


def test_to_pandas_has_the_columns_in_order():
    pandas = pytest.importorskip("pandas")
    rows = thinning.branches(T_SKELETON, image=T_SHAPE)
    frame = rows.to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == rows.columns
    assert frame["length"].tolist() == [r["length"] for r in rows]
    empty = thinning.branches(np.zeros((4, 4), bool), image=np.zeros((4, 4), bool)).to_pandas()
    assert len(empty) == 0 and list(empty.columns) == rows.columns


def test_to_pandas_without_pandas_says_what_to_install(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas now fails
    with pytest.raises(ImportError, match="python3-pandas"):
        thinning.branches(T_SKELETON).to_pandas()


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def as_values(row):
    return {k: (v if k.endswith("kind") else float(v)) for k, v in row.items()}


def test_thin_branches_is_the_python_table(thin_executable, tmp_path):
    image = images.strokes(90, 140, 9)
    source, out, table = tmp_path / "in.pbm", tmp_path / "out.pbm", tmp_path / "b.csv"
    pbm.write(source, image)
    subprocess.run([thin_executable, "-q", "--prune", "4", "--branches", table, source, out], check=True)
    header, *lines = read_csv(table)
    expected = thinning.branches(thinning.prune(thinning.thin(image), 4), image)
    assert header == expected.columns
    assert len(lines) == len(expected) > 5
    for line, want in zip(lines, expected):
        assert as_values(dict(zip(header, line))) == pytest.approx(as_values(want))

    # Batch mode writes the same table beside the skeleton.
    batch = tmp_path / "batch"
    subprocess.run([thin_executable, "-q", "-o", batch, "--prune", "4", "--branch-tables", source], check=True)
    assert (batch / "in-skeleton.csv").read_bytes() == table.read_bytes()


def test_thin_stats_print_the_length_weighted_mean_width(thin_executable, tmp_path):
    image = images.strokes(90, 140, 10)
    source, out = tmp_path / "in.pbm", tmp_path / "out.pbm"
    pbm.write(source, image)
    report = subprocess.run([thin_executable, "--stats", source, out], check=True, capture_output=True,
                            text=True).stdout
    line = next(l for l in report.splitlines() if l.startswith("mean width:"))
    mean, spread = (float(v) for v in re.findall(r"[0-9.]+", line))
    edges = thinning.skeleton_graph(thinning.thin(image), image)["edges"]
    total = sum(e["length"] for e in edges)
    want = sum(e["length"] * e["width_mean"] for e in edges) / total
    want_spread = math.sqrt(sum(e["length"] * (e["width_mean"] - want) ** 2 for e in edges) / total)
    assert (mean, spread) == pytest.approx((want, want_spread), abs=0.006)
