# Shared fixtures of the module's tests: the samples, the tqcv tool and generated images.
import csv
import io
import json
import os
import pathlib
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import tqcvtools

SAMPLES = pathlib.Path(os.environ.get("TQCV_SAMPLES_DIR",
                                      pathlib.Path(__file__).parents[2] / "samples"))


@pytest.fixture(scope="session")
def samples():
    return SAMPLES


@pytest.fixture(scope="session")
def blobs_png():
    return tqcvtools.load_image(SAMPLES / "blobs.png", tqcvtools.LOAD_GREY)


@pytest.fixture(scope="session")
def crossing_png():
    return tqcvtools.load_image(SAMPLES / "crossing.png", tqcvtools.LOAD_GREY)


class Tool:
    """The tqcv tool of the same build: the C++ library's results on the same files."""

    def __init__(self, exe):
        self.exe = exe

    def run(self, *args):
        done = subprocess.run([self.exe, *map(str, args)], capture_output=True, text=True)
        return done

    def blobs_csv(self, *args):
        done = self.run("blobs", *args, "--csv", "-")
        assert done.returncode == 0, done.stderr
        rows = list(csv.DictReader(io.StringIO(done.stdout)))
        return rows

    def json(self, *args):
        done = self.run(*args, "--json")
        return done.returncode, json.loads(done.stdout) if done.stdout.strip() else None, \
            done.stderr


@pytest.fixture(scope="session")
def tool():
    exe = os.environ.get("TQCV_EXE")
    if not exe or not os.path.exists(exe):
        pytest.skip("the tqcv tool is not built here (TQCV_BUILD_TOOLS=OFF); nothing to compare "
                    "with")
    return Tool(exe)


def smooth_noise(shape, sigma, seed, fraction=0.5):
    """Binary image of thresholded smoothed noise: blobs of about sigma's size, holes in them."""
    import cv2
    field = np.random.default_rng(seed).random(shape).astype(np.float32)
    field = cv2.GaussianBlur(field, (0, 0), sigma)
    return ((field > np.quantile(field, 1 - fraction)) * 255).astype(np.uint8)


def salt_noise(shape, fraction, seed):
    return ((np.random.default_rng(seed).random(shape) < fraction) * 255).astype(np.uint8)


def photo_like(shape, seed):
    """A grey image standing in for a photograph (none is shipped): smooth shapes of several
    scales, a lighting gradient, texture and sensor noise."""
    import cv2
    rng = np.random.default_rng(seed)
    h, w = shape
    image = np.zeros(shape, np.float32)
    for sigma, weight in ((w / 12, 1.0), (w / 40, 0.5), (3, 0.15)):
        layer = cv2.GaussianBlur(rng.random(shape).astype(np.float32), (0, 0), sigma)
        layer = (layer - layer.mean()) / (layer.std() + 1e-9)
        image += weight * layer
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    image += 0.8 * (xx / w - 0.5) + 0.4 * (yy / h - 0.5)
    image += rng.normal(0, 0.08, shape).astype(np.float32)
    image = (image - image.min()) / (image.max() - image.min()) * 255
    return image.astype(np.uint8)


@pytest.fixture(scope="session")
def random_images():
    """Named binary test images of the kinds the module is used on, small enough for tests."""
    photo = photo_like((200, 240), 5)
    return {
        "smooth": smooth_noise((160, 200), 3, 1),
        "holes": smooth_noise((120, 160), 2, 2, fraction=0.6),
        "salt": salt_noise((150, 150), 0.02, 3),
        "dense": salt_noise((96, 96), 0.5, 4),
        "photo": ((photo > 128) * 255).astype(np.uint8),
    }


def ticks_while(works):
    """How far a pure-Python counter gets in another thread while each call of works runs.

    The switch interval is made far longer than any call, so a call that held the GIL is never
    made to give it up, before or after it returns, and the counter cannot move while it runs
    (C loops like sum() leave it at 0); a call that releases the GIL lets it count thousands.
    The counter gives the GIL back at every step (sleep(0)), so that the calling thread takes
    it again as soon as its call ends."""
    ticks = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    counter = threading.Thread(target=count)
    counter.start()
    try:
        during = []
        for work in works:
            before = ticks[0]
            work()
            during.append(ticks[0] - before)
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(interval)
    return during


def holds_the_gil():
    """A call that keeps the GIL for a while (a C loop): ticks_while gives it 0, which shows
    that the check can fail."""
    sum(range(3 * 10**6))
