"""Builds the wheel of the Python package kelmo (see pyproject.toml): the library is built by
this tree's CMake project and put inside the package, beside libpomrix, which it loads from
its own directory. The version is the CMake project's."""
import os
import re
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build import build
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building no wheel: an install from the source directory
    bdist_wheel = None

TOP = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = ("libkelmo.so.1", "libpomrix.so.1")


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as cmake:
        found = re.search(r"^project\(kelmo VERSION ([0-9.]+)", cmake.read(), re.MULTILINE)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


class Build(build):
    def initialize_options(self):
        super().initialize_options()
        # Not build/, which is the CMake build directory the README's commands make.
        self.build_base = "build-python"


class BuildPackage(build_py):
    """Copies the package, then builds libkelmo with CMake into the build's temporary
    directory and puts the library, libpomrix and the version file in the package."""

    def run(self):
        super().run()
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building kelmo needs cmake (apt-get install cmake ninja-build g++)")
        binary = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp),
                              "cmake")
        # Built with the run path it is installed with ($ORIGIN), so that the library finds
        # libpomrix beside it once the build directory is gone.
        configure = [cmake, "-S", TOP, "-B", binary, "-DCMAKE_BUILD_TYPE=Release",
                     "-DKELMO_TESTS=OFF", "-DKELMO_BENCH=OFF", "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON"]
        if shutil.which("ninja") and not os.path.exists(os.path.join(binary, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", binary, "--target", "kelmo"], check=True)
        package = os.path.join(self.build_lib, "kelmo")
        for name in LIBRARIES:
            # The file itself under its soname, not the link the build makes.
            self.copy_file(os.path.realpath(os.path.join(binary, name)),
                           os.path.join(package, name))
        self.copy_file(os.path.join(binary, "python", "_version.py"),
                       os.path.join(package, "_version.py"))


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True  # the library inside: a wheel for this platform


commands = {"build": Build, "build_py": BuildPackage}
if bdist_wheel is not None:
    class Wheel(bdist_wheel):
        """A wheel for any Python 3 of this platform: the package loads the library through
        ctypes, so it has no extension module tied to one interpreter."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    commands["bdist_wheel"] = Wheel

setup(version=project_version(), cmdclass=commands, distclass=BinaryDistribution)
