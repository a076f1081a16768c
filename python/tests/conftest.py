import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
REPO = HERE.parent.parent


def _built(variable, relative):
    path = pathlib.Path(os.environ.get(variable, REPO / "build" / "release" / relative))
    if not path.exists():
        pytest.fail(f"{path} does not exist: build the release preset, or set {variable}")
    return path


@pytest.fixture(scope="session")
def thin_executable():
    return _built("THIN_EXECUTABLE", "host/thin")


@pytest.fixture(scope="session")
def plugin_path():
    return _built("THINNING_PLUGIN", "src/plugin/libthinning-filter.so")
