# Shared fixtures of the report pages' browser tests: the tool of this build, one headless
# Chromium per test file, and reports made from the bundled samples or generated images.
import csv
import os
import pathlib
import subprocess
import sys

import cv2
import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import browser as browser_support  # noqa: E402

SAMPLES = pathlib.Path(os.environ.get("TQCV_SAMPLES_DIR",
                                      pathlib.Path(__file__).resolve().parents[2] / "samples"))


@pytest.fixture(scope="session")
def samples():
    return SAMPLES


@pytest.fixture(scope="session")
def tqcv():
    """Runs the tool; fails the test with its stderr when it does not exit with `code`."""
    exe = os.environ.get("TQCV_EXE")
    if not exe:
        pytest.fail("TQCV_EXE names no tqcv program (the tests run under ctest)")

    def run(*args, code=0):
        done = subprocess.run([exe, *map(str, args)], capture_output=True, text=True)
        assert done.returncode == code, done.stderr
        return done
    return run


@pytest.fixture(scope="module")
def browser():
    b = browser_support.Browser()
    yield b.driver
    b.close()


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def blob_pixel(labels, blob):
    """A pixel of the blob in the 16-bit label image (value blob + 1), inside it where it has an
    inside: the one nearest its pixels' centroid."""
    mask = (labels == blob + 1).astype(np.uint8)
    inner = cv2.erode(mask, np.ones((3, 3), np.uint8))
    ys, xs = np.nonzero(inner if inner.any() else mask)
    cy, cx = np.nonzero(mask)
    k = np.argmin((xs - cx.mean()) ** 2 + (ys - cy.mean()) ** 2)
    return int(xs[k]), int(ys[k])
