# Image files from Python: round trips of depths and channels, non-ASCII and path-like names,
# the JPEG quality rule, whole-file writes and the reasons a file cannot be read.
import os
import pathlib
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import tqcvtools

RNG = np.random.default_rng(11)

ROUND_TRIPS = [
    ("grey.png", RNG.integers(0, 256, (17, 23), dtype=np.uint8)),
    ("colour.png", RNG.integers(0, 256, (9, 12, 3), dtype=np.uint8)),
    ("alpha.png", RNG.integers(0, 256, (9, 12, 4), dtype=np.uint8)),
    ("deep.png", RNG.integers(0, 65536, (8, 5), dtype=np.uint16)),
    ("float.tiff", RNG.random((6, 7)).astype(np.float32)),
    # Signed and wide depths, negative values and both ends of the range among them.
    ("signed8.tiff", np.array([[-128, -5, 0], [5, 127, -1]], np.int8)),
    ("signed16.tiff", np.array([[-32768, -5, 0], [5, 32767, -1]], np.int16)),
    ("int32.tiff", np.array([[-2**31, -5, 0], [5, 2**31 - 1, -1]], np.int32)),
    ("double.tiff", np.array([[-1e300, -5.25, 0], [1e-300, 2.5, -0.0]], np.float64)),
    ("strided.png", RNG.integers(0, 256, (40, 60), dtype=np.uint8)[::2, 5:50:3]),
]


@pytest.mark.parametrize("name, image", ROUND_TRIPS, ids=[r[0] for r in ROUND_TRIPS])
def test_round_trip_keeps_every_pixel(tmp_path, name, image):
    path = tmp_path / name
    tqcvtools.save_image(path, image)
    loaded = tqcvtools.load_image(path)
    assert loaded.dtype == image.dtype
    np.testing.assert_array_equal(loaded, image)


def test_paths_of_every_kind_and_non_ascii_names(tmp_path):
    image = RNG.integers(0, 256, (5, 6), dtype=np.uint8)
    folder = tmp_path / "bilder-äöü-画像"
    folder.mkdir()
    target = folder / "zellen-ß.png"
    for path in (target, str(target), os.fsencode(target)):
        tqcvtools.save_image(path, image)
        np.testing.assert_array_equal(tqcvtools.load_image(path), image)
    assert sorted(p.name for p in folder.iterdir()) == ["zellen-ß.png"]


def test_load_flags_convert_as_opencv_does(tmp_path):
    colour = RNG.integers(0, 256, (10, 10, 3), dtype=np.uint8)
    path = tmp_path / "c.png"
    tqcvtools.save_image(path, colour)
    assert tqcvtools.load_image(path).shape == (10, 10, 3)
    grey = tqcvtools.load_image(path, tqcvtools.LOAD_GREY)
    assert grey.shape == (10, 10) and grey.dtype == np.uint8
    cv2 = pytest.importorskip("cv2")
    np.testing.assert_array_equal(grey, cv2.imread(str(path), cv2.IMREAD_GRAYSCALE))
    deep = tmp_path / "d.png"
    tqcvtools.save_image(deep, np.full((4, 4), 4000, np.uint16))
    assert tqcvtools.load_image(deep, tqcvtools.LOAD_COLOUR).dtype == np.uint8


def test_jpeg_quality_only_for_jpg_names(tmp_path):
    image = RNG.integers(0, 256, (64, 64), dtype=np.uint8)
    sizes = {}
    for name, quality in (("a.jpg", 10), ("b.jpg", 95), ("c.jpeg", 10), ("d.jpeg", 95)):
        tqcvtools.save_image(tmp_path / name, image, quality)
        sizes[name] = (tmp_path / name).stat().st_size
    assert sizes["a.jpg"] < sizes["b.jpg"]
    assert sizes["c.jpeg"] == sizes["d.jpeg"]  # written with OpenCV's default


def test_failed_writes_leave_the_old_file_and_no_leftovers(tmp_path):
    old = tmp_path / "keep.xyz"
    old.write_bytes(b"a user's file")
    with pytest.raises(tqcvtools.Error, match="imwrite"):  # no writer for the extension
        tqcvtools.save_image(old, np.zeros((3, 3), np.uint8))
    with pytest.raises(FileNotFoundError, match="missing"):
        tqcvtools.save_image(tmp_path / "missing" / "x.png", np.zeros((3, 3), np.uint8))
    (tmp_path / "folder.png").mkdir()
    with pytest.raises(IsADirectoryError):
        tqcvtools.save_image(tmp_path / "folder.png", np.zeros((3, 3), np.uint8))
    assert old.read_bytes() == b"a user's file"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder.png", "keep.xyz"]
    blobs = tqcvtools.label(np.full((4, 4), 255, np.uint8))
    with pytest.raises(FileNotFoundError):
        blobs.report(tmp_path / "missing" / "report.txt")


def test_a_replaced_file_keeps_its_permissions(tmp_path):
    path = tmp_path / "shared.png"
    tqcvtools.save_image(path, np.zeros((3, 3), np.uint8))
    path.chmod(0o640)
    tqcvtools.save_image(path, np.ones((3, 3), np.uint8))
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert tqcvtools.load_image(path).max() == 1


def test_reasons_a_file_cannot_be_read(tmp_path):
    with pytest.raises(FileNotFoundError, match="no such file"):
        tqcvtools.load_image(tmp_path / "nothing.png")
    with pytest.raises(IsADirectoryError):
        tqcvtools.load_image(tmp_path)
    fifo = tmp_path / "pipe.png"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="FIFO"):  # refused from its metadata, never opened
        tqcvtools.load_image(fifo)
    garbage = tmp_path / "garbage.png"
    garbage.write_bytes(b"not an image at all")
    with pytest.raises(ValueError, match="cannot decode"):
        tqcvtools.load_image(garbage)


def test_files_refused_before_decoding(tmp_path):
    # The same refusals as the tool's, from the same library function.
    image = RNG.integers(0, 256, (40, 48), dtype=np.uint8)
    whole = tmp_path / "whole.jpg"
    tqcvtools.save_image(whole, image)
    cut = tmp_path / "cut.jpg"
    cut.write_bytes(whole.read_bytes()[: whole.stat().st_size // 2])
    with pytest.raises(ValueError, match="JPEG data is damaged or cut short"):
        tqcvtools.load_image(cut)
    assert tqcvtools.load_image(whole).shape == (40, 48)
    png = tmp_path / "wide.png"
    tqcvtools.save_image(png, image)
    with pytest.raises(ValueError, match="is 48x40 pixels, more than the 1919 pixels allowed"):
        tqcvtools.load_image(png, max_pixels=1919)
    assert tqcvtools.load_image(png, max_pixels=1920).shape == (40, 48)


UNPRIVILEGED_CHECK = """
import sys, tqcvtools
try:
    tqcvtools.load_image(sys.argv[1])
except PermissionError as e:
    print("PermissionError", e)
"""


def loaded_library(name):
    """The path of a shared library this process has loaded (from /proc/self/maps)."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if os.path.basename(path).startswith(name):
                return path
    return None


def test_unreadable_file_is_a_permission_error():
    # As root every file is readable: the check runs as "nobody" then. That user may not enter
    # the folders of the build (a checkout in root's home), so the module and the library it
    # links run from copies in a folder that everyone may read.
    folder = pathlib.Path(tempfile.mkdtemp())
    try:
        folder.chmod(0o755)
        shutil.copytree(os.path.dirname(tqcvtools.__file__), folder / "tqcvtools",
                        ignore=shutil.ignore_patterns("__pycache__"))
        library = loaded_library("libtqcvtools.so")
        if library:  # under the name the module asks for: libtqcvtools.so.MAJOR
            soname = ".".join(os.path.basename(library).split(".")[:3])
            shutil.copy(library, folder / soname)
        path = folder / "secret.png"
        tqcvtools.save_image(path, np.zeros((3, 3), np.uint8))
        path.chmod(0o000)
        user = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            user = dict(user=nobody.pw_uid, group=nobody.pw_gid, extra_groups=[])
        env = dict(os.environ, PYTHONPATH=str(folder), LD_LIBRARY_PATH=str(folder))
        done = subprocess.run([sys.executable, "-c", UNPRIVILEGED_CHECK, str(path)], env=env,
                              capture_output=True, text=True, cwd=folder, **user)
        assert done.returncode == 0, done.stderr
        assert done.stdout.startswith("PermissionError") and "permission denied" in done.stdout
    finally:
        shutil.rmtree(folder)
