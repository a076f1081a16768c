"""pip's way into the CMake build: `pip install --no-build-isolation .`
configures the project for the installing interpreter, builds the Python
extension (and the plug-in it loads) and puts the package together from
what CMake lays out in <build>/python/thinning."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*ThinningFilter\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 6))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}",
                        "-DTHINNING_BUILD_TESTS=OFF", "-DTHINNING_BUILD_BENCH=OFF"], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_thinning", "-j", jobs], check=True)
        built = build_dir / "python" / "thinning"
        if not (built / "libthinning-filter.so").exists():
            sys.exit(f"CMake did not lay out the package in {built}: see its messages above")
        destination = pathlib.Path(self.get_ext_fullpath(ext.name)).parent
        destination.mkdir(parents=True, exist_ok=True)
        for item in built.iterdir():
            if item.is_dir():  # thinning.compat
                shutil.copytree(item, destination / item.name, dirs_exist_ok=True)
            else:
                shutil.copy2(item, destination / item.name)


setup(
    version=project_version(),
    ext_modules=[Extension("thinning._thinning", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
