"""Choosing a rule: thinning.rules(), thinning.thin(rule=...) and
preserve_topology, held against the plug-in's own list and runs (through
its C entry points) and against thin --rule."""

import ast
import inspect
import pathlib
import subprocess

import numpy as np
import pytest

import c_entry
import images
import pbm
import thinning

# The table order every front end shows; the first is the default.
NAMES = ["filter", "topology", "skimage-skeletonize", "skimage-thin", "opencv-zhangsuen", "opencv-guohall",
         "leptonica-4", "leptonica-8"]


@pytest.fixture(scope="module")
def plugin(plugin_path):
    return c_entry.Plugin(str(plugin_path))


def test_rules_are_the_plugins_list(plugin):
    rules = thinning.rules()
    assert [rule.name for rule in rules] == NAMES
    listed = plugin.rules()
    assert listed.name == "Rules"
    for rule, node in zip(rules, listed.children, strict=True):
        assert isinstance(rule, thinning.Rule)
        assert rule.name == node.find("Name").value
        assert rule.steps == int(node.find("Steps").value) and rule.steps in (1, 2, 4)
        assert rule.border == node.find("Border").value
        assert rule.border in ("repeat-edge", "background", "fixed")
        assert rule.keeps_topology is (node.find("KeepsTopology").value == "1")
        assert rule.reproduces == node.find("Reproduces").value
        assert rule.description == node.find("Description").value and rule.description
    facts = {rule.name: rule for rule in rules}
    assert facts["filter"].reproduces == "" and facts["topology"].keeps_topology
    assert facts["filter"].border == "repeat-edge" and facts["opencv-guohall"].border == "fixed"


def test_thin_has_an_inspectable_signature():
    parameters = inspect.signature(thinning.thin).parameters
    assert [(p.name, p.kind, p.default) for p in parameters.values()] == [
        ("image", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("max_num_iter", inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
        ("rule", inspect.Parameter.KEYWORD_ONLY, "filter"),
        ("preserve_topology", inspect.Parameter.KEYWORD_ONLY, False),
        ("threads", inspect.Parameter.KEYWORD_ONLY, None),
    ]
    assert thinning.thin.__doc__.lstrip().startswith("Thin the shapes")


def stub_parameters(function):
    """(name, kind, default) of each parameter of a function of the type stub."""
    args = function.args
    defaults = [inspect.Parameter.empty] * (len(args.args) - len(args.defaults)) + [
        ast.literal_eval(d) for d in args.defaults]
    kinds = [(a, inspect.Parameter.POSITIONAL_OR_KEYWORD, d) for a, d in zip(args.args, defaults)]
    kinds += [(a, inspect.Parameter.KEYWORD_ONLY,
               inspect.Parameter.empty if d is None else ast.literal_eval(d))
              for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [(a.arg, kind, default) for a, kind, default in kinds]


def test_the_type_stub_has_the_signatures_the_module_has():
    # The stub is written by hand beside the extension module: a keyword
    # added to one and not the other shows here. Only the functions whose
    # signature inspect can read are compared (thin's docstring carries it;
    # the module's other built-ins have none).
    stub = ast.parse((pathlib.Path(thinning.__file__).parent / "__init__.pyi").read_text())
    compared = []
    for function in (node for node in stub.body if isinstance(node, ast.FunctionDef)):
        try:
            parameters = inspect.signature(getattr(thinning, function.name)).parameters.values()
        except ValueError:
            continue
        assert stub_parameters(function) == [(p.name, p.kind, p.default) for p in parameters], function.name
        compared.append(function.name)
    assert {"thin", "skeleton_graph", "branches"} <= set(compared)


IMAGE = images.TABLE["disks"]


@pytest.mark.parametrize("rule", NAMES)
@pytest.mark.parametrize("limit", [None, 2])
def test_every_rule_runs_as_the_plugin_runs_it(rule, limit, plugin):
    ours = thinning.thin(IMAGE, limit, rule=rule)
    np.testing.assert_array_equal(ours, plugin.thin(IMAGE, limit or 0, rule=rule))
    np.testing.assert_array_equal(thinning.thin(IMAGE, limit, rule=rule.upper()), ours)


def test_rules_differ_and_preserve_topology_is_the_topology_rule():
    results = {name: thinning.thin(IMAGE, rule=name) for name in NAMES}
    # Each rule its own output: a rule name that fell back to another rule shows here.
    for a in NAMES:
        for b in NAMES[NAMES.index(a) + 1:]:
            assert (results[a] != results[b]).any(), (a, b)
    np.testing.assert_array_equal(thinning.thin(IMAGE), results["filter"])
    for kwargs in (dict(preserve_topology=True), dict(rule="filter", preserve_topology=True),
                   dict(rule="Topology", preserve_topology=np.True_)):
        np.testing.assert_array_equal(thinning.thin(IMAGE, **kwargs), results["topology"])
    np.testing.assert_array_equal(thinning.thin(IMAGE, rule="topology", preserve_topology=False),
                                  results["topology"])


ERRORS = [
    (dict(rule="no-such-rule"), ValueError, "no-such-rule.*filter, topology, skimage-skeletonize"),
    (dict(rule=""), ValueError, "rule"),
    (dict(rule=None), TypeError, "rule"),
    (dict(rule=3), TypeError, "rule"),
    (dict(rule=b"filter"), TypeError, "rule"),
    (dict(preserve_topology="no"), TypeError, "preserve_topology"),
    (dict(preserve_topology=1.5), TypeError, "preserve_topology"),
    (dict(preserve_topology=1), TypeError, "preserve_topology"),
    (dict(preserve_topology=None), TypeError, "preserve_topology"),
    (dict(rule="skimage-thin", preserve_topology=True), ValueError, "preserve_topology.*skimage-thin"),
    (dict(rule="opencv-guohall", preserve_topology=True), ValueError, "preserve_topology.*opencv-guohall"),
]


@pytest.mark.parametrize("kwargs,error,message", ERRORS)
def test_rule_errors_name_the_argument(kwargs, error, message):
    with pytest.raises(error, match=message):
        thinning.thin(IMAGE, **kwargs)
    # Before any work: an empty image is refused the same way.
    with pytest.raises(error, match=message):
        thinning.thin(np.zeros((0, 3)), **kwargs)


@pytest.fixture(scope="module")
def large():
    # Over three million pixels, so that the plug-in cuts them into a band a
    # thread (a million pixels at least each); shapes thinned in few passes.
    noise = np.random.default_rng(8).random((1400, 2300)) < 0.45
    strokes = images.strokes(1300, 2500, seed=9)
    return [(noise, None), (strokes, None), (strokes, 2)]


@pytest.mark.parametrize("rule", NAMES)
def test_one_thread_gives_what_every_thread_gives(rule, large):
    for image, limit in large:
        one = thinning.thin(image, limit, rule=rule, threads=1)
        assert (one != image).any()
        for threads in (2, 3):  # every processor gives three bands too
            np.testing.assert_array_equal(thinning.thin(image, limit, rule=rule, threads=threads), one)


def test_thin_rule_writes_what_thinning_thin_gives(thin_executable, plugin_path, tmp_path):
    inputs = []
    for name, image in images.TABLE.items():
        inputs.append(tmp_path / (name.replace(" ", "-") + ".pbm"))
        pbm.write(inputs[-1], image)
    for rule in NAMES:
        out = tmp_path / rule
        subprocess.run([thin_executable, "--plugin", plugin_path, "-q", "--rule", rule, "-n", "3", "-o", out,
                        *inputs], check=True)
        for path, image in zip(inputs, images.TABLE.values()):
            written = images.read_png(out / (path.stem + "-skeleton.png"))
            np.testing.assert_array_equal(written, thinning.thin(image, 3, rule=rule), err_msg=f"{rule} {path}")
