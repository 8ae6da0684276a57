# The module that `cmake --install` put under the stage prefix imports and works with nothing
# of the build tree on the path, and loads the library installed beside it.
import os
import pathlib
import subprocess
import sys

import pytest

CHECK = r"""
import numpy as np, tqcvtools, tqcvtools.dask
print(tqcvtools._core.__file__)
image = np.zeros((20, 20), np.uint8)
image[5:10, 5:15] = 255
blobs = tqcvtools.label(image)
print(len(blobs), blobs[0].box)
for line in open("/proc/self/maps"):
    if "libtqcvtools.so" in line:
        print(line.split()[-1])
        break
"""


def test_installed_module_imports_from_the_stage():
    site = os.environ.get("TQCV_STAGE_SITE")
    if not site:
        pytest.skip("run by ctest after the package.install fixture")
    stage = pathlib.Path(os.environ["TQCV_STAGE"]).resolve()
    modules = list(pathlib.Path(site).glob("tqcvtools/_core*.so"))
    assert len(modules) == 1, f"no single module in {site}: {modules}"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = site
    done = subprocess.run([sys.executable, "-c", CHECK], env=env, capture_output=True, text=True,
                          cwd="/")
    assert done.returncode == 0, done.stderr
    module, result, library = done.stdout.splitlines()
    assert pathlib.Path(module).resolve() == modules[0].resolve()
    assert result == "1 (5, 5, 9, 4)"
    assert pathlib.Path(library).resolve().is_relative_to(stage), library
    build_module = os.environ.get("TQCV_BUILD_MODULE")
    assert not build_module or pathlib.Path(module).resolve() != pathlib.Path(build_module).resolve()
