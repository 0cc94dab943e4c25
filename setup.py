"""Builds the okapa package for pip (see pyproject.toml): CMake builds the library, its
certificate plug-ins and the native module, installs them into a staging folder, and the
package takes the module from there; the library and its plug-in folder CADLL go to the
environment's lib/okapa, where the module's RUNPATH finds them."""

import glob
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path
from typing import List, Tuple

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = Path(__file__).resolve().parent
# Everything pip's build leaves behind stays in one folder of the build root.
WORK = ROOT / "build" / "pip"
STAGING = WORK / "staging"


class BinaryDistribution(Distribution):
    """The package holds a native module: its wheel is for one platform and Python."""

    def has_ext_modules(self) -> bool:
        return True


def run(*command: str) -> None:
    print(" ".join(command), flush=True)
    subprocess.run(command, check=True)


class BuildWithCMake(build_py):
    """Builds (or takes) the native parts before the Python files are collected."""

    def run(self) -> None:
        build_dir = os.environ.get("OKAPA_BUILD_DIR")
        if not build_dir:
            build_dir = str(WORK / "cmake")
            run("cmake", "-S", str(ROOT), "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                "-DOKAPA_BENCH=OFF", "-DPython3_EXECUTABLE=" + sys.executable)
            run("cmake", "--build", build_dir, "--target", "okapa_install_parts", "-j",
                str(os.cpu_count() or 2))
        shutil.rmtree(STAGING, ignore_errors=True)
        run("cmake", "--install", build_dir, "--prefix", str(STAGING), "--strip")
        super().run()
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        modules = glob.glob(str(STAGING / "lib" / "python3" / "dist-packages" / "okapa" /
                                ("_okapa" + suffix)))
        if not modules:
            raise SystemExit("no native module _okapa%s in %s: build it for this Python (%s)"
                             % (suffix, build_dir, sys.executable))
        target = Path(self.build_lib) / "okapa"
        target.mkdir(parents=True, exist_ok=True)
        shutil.copy2(modules[0], target)


def library_files() -> List[Tuple[str, List[str]]]:
    """The library by its SONAME and the plug-ins, as found in the staging folder once built
    (named from the source tree, as setuptools asks)."""
    lib = (STAGING / "lib" / "okapa").relative_to(ROOT).as_posix()
    return [("lib/okapa", [lib + "/libapiOkapaAPd.so.1"]),
            ("lib/okapa/CADLL", [lib + "/CADLL/okapa_ca_scripted.dll",
                                 lib + "/CADLL/okapa_ca_signer.dll"])]


WORK.mkdir(parents=True, exist_ok=True)
setup(distclass=BinaryDistribution, cmdclass={"build_py": BuildWithCMake},
      data_files=library_files(),
      options={"build": {"build_base": str(WORK / "setuptools")},
               "egg_info": {"egg_base": str(WORK)}})
