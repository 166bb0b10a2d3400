"""The pip route: `pip install --no-build-isolation ./python`.

The extension is built by the project's own CMake build (the whole source
tree above this folder), with the client library bundled inside the package,
so the result needs nothing but numpy. It builds for the interpreter that
runs pip.
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    """Builds plenvar._plenvar with CMake and copies it (and the library) into the package."""

    def build_extension(self, ext: Extension) -> None:
        temp = pathlib.Path(self.build_temp).resolve()
        build, stage = temp / "cmake", temp / "stage"
        jobs = os.environ.get("PLENVAR_JOBS", "2")
        subprocess.check_call([
            "cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DPLENVAR_TESTS=OFF", "-DPLENVAR_BENCH=OFF", "-DPLENVAR_GUI=OFF", "-DPLENVAR_PYTHON=ON",
            "-DPLENVAR_PYTHON_BUNDLE=ON", "-DPLENVAR_PYTHON_INSTALL_DIR=.",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ])
        subprocess.check_call(["cmake", "--build", str(build), "-j", jobs, "--target", "_plenvar"])
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.check_call(["cmake", "--install", str(build), "--component", "plenvar_python",
                               "--prefix", str(stage)])
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        for built in (stage / "plenvar").iterdir():
            if built.name.endswith(".so") or ".so." in built.name:
                shutil.copy2(built, target / built.name)


setup(ext_modules=[Extension("plenvar._plenvar", sources=[])], cmdclass={"build_ext": CMakeBuild})
