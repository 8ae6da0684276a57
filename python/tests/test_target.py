# The crossing locator and the corner refinement from NumPy: the C++ library's results through
# the tool, offsets and views, and each failing stage named in the error.
import numpy as np
import pytest

import tqcvtools


def crossing(size, cx, cy, angle=0.2, blur=1.0, dark=25, light=230):
    """A chequerboard crossing at (cx, cy), turned by angle (radians) and blurred."""
    import cv2
    yy, xx = np.mgrid[0:size, 0:size].astype(np.float64)
    u = (xx - cx) * np.cos(angle) + (yy - cy) * np.sin(angle)
    v = -(xx - cx) * np.sin(angle) + (yy - cy) * np.cos(angle)
    image = np.where((u > 0) ^ (v > 0), float(light), float(dark))
    return cv2.GaussianBlur(image, (0, 0), blur).astype(np.uint8)


@pytest.mark.parametrize("levels, ratio", [(2, None), (1, None), (2, 0.5)])
def test_crossing_equals_the_tool(tool, samples, crossing_png, levels, ratio):
    options = ["--levels", levels, "--log"] + (["--ratio", ratio] if ratio else [])
    code, (result,), _ = tool.json("target", samples / "crossing.png", *options)
    assert code == 0 and result["ok"]
    kwargs = dict(levels=levels, log=True) | (dict(ratio=ratio) if ratio else {})
    x, y, quality, log = tqcvtools.locate_crossing(crossing_png, **kwargs)
    assert (x, y, quality) == (result["x"], result["y"], result["quality"])
    assert log == result["log"]
    assert len(log) == 4 * levels


def test_offset_view_and_drawn_position(crossing_png):
    x, y, quality = tqcvtools.locate_crossing(crossing_png)
    # The sample was drawn with its crossing at (181.35, 180.70).
    assert abs(x - 181.35) < 0.01 and abs(y - 180.70) < 0.01 and quality > 0.99
    assert tqcvtools.locate_crossing(crossing_png, offset=(100, -50)) == (x + 100, y - 50, quality)
    # A window of a larger image is read in place: its result is the window's own.
    big = np.zeros((600, 700), np.uint8)
    big[100:463, 200:563] = crossing_png
    assert tqcvtools.locate_crossing(big[100:463, 200:563]) == (x, y, quality)
    assert tqcvtools.locate_crossing(np.asfortranarray(crossing_png)) == (x, y, quality)


def test_synthetic_crossing_is_found_where_drawn():
    for cx, cy, angle in ((60.3, 59.6, 0.2), (57.8, 63.1, -0.4), (181.2, 180.7, 0.7)):
        size = 121 if cx < 100 else 363
        x, y, quality = tqcvtools.locate_crossing(crossing(size, cx, cy, angle))
        assert abs(x - cx) < 0.1 and abs(y - cy) < 0.1 and quality > 0.9


def test_dump_writes_the_montage_of_each_pass(tmp_path, crossing_png):
    base = tmp_path / "montage-ä"
    tqcvtools.locate_crossing(crossing_png, dump=base)
    for level in (2, 1):
        written = tqcvtools.load_image(f"{base}_{level}.jpg")
        assert written.ndim == 3 and written.shape[2] == 3


FAILURES = [
    ("uniform", lambda: np.full((121, 121), 128, np.uint8), {}, "calcTemplate",
     "Bad region of interest meangray", "calcTemplate"),
    ("window too large", lambda: crossing(121, 60.3, 59.6), dict(ratio=1.0), "run",
     "Bad region of interest in second function call", "run"),
    # The log names calcCorrelation's failure as eraseNoise's: function tells them apart.
    ("crossing off the middle", lambda: crossing(363, 181.2, 180.7)[:50], {}, "CalcCorr",
     "Center point out of region of interest", "calcCorrelation"),
]


@pytest.mark.parametrize("patch, kwargs, stage, reason, function",
                         [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_failure_names_the_locators_stage(patch, kwargs, stage, reason, function):
    with pytest.raises(tqcvtools.LocatorError) as caught:
        tqcvtools.locate_crossing(patch(), **kwargs)
    error = caught.value
    assert (error.stage, error.reason, error.function) == (stage, reason, function)
    assert str(error) == f"location failed: {stage}: {reason}"
    # The driver's own failure fragment names no stage; the stages' fragments do.
    assert error.log[-1] == (f"error: {reason}" if stage == "run" else f"error: {stage}: {reason}")
    assert isinstance(error, RuntimeError) and isinstance(error, tqcvtools.Error)


def test_failure_equals_the_tools_message(tool, tmp_path):
    path = tmp_path / "uniform.png"
    tqcvtools.save_image(path, np.full((121, 121), 128, np.uint8))
    code, (result,), _ = tool.json("target", path)
    assert code == 1 and not result["ok"]
    with pytest.raises(tqcvtools.LocatorError) as caught:
        tqcvtools.locate_crossing(tqcvtools.load_image(path))
    assert result["error"] == f"'{path}': {caught.value}"  # the tool names the file first


def test_refined_corners_equal_the_tool(tool, samples, crossing_png):
    corners = [(180, 180), (100.5, 120), (250, 60)]
    options = [a for c in corners for a in ("--corner", f"{c[0]},{c[1]}")]
    # Two of the corners lie in flat fields: the tool fails them below its corner quality
    # threshold, so the comparison with the library function takes every corner.
    code, result, stderr = tool.json(
        "corners", samples / "crossing.png", *options, "--win", 9, "--min-quality", -1
    )
    assert code == 0, stderr
    given = np.array(corners, dtype=np.float64)
    refined = tqcvtools.refine_corners(crossing_png, given, win=9)
    assert refined.dtype == np.float32 and refined.shape == (3, 2)
    assert refined.tolist() == [[c["x"], c["y"]] for c in result["corners"]]
    np.testing.assert_array_equal(given, np.array(corners))  # the input is left alone
    assert abs(refined[0, 0] - 181.35) < 0.1 and abs(refined[0, 1] - 180.70) < 0.1


def test_refine_takes_colour_images_and_lists(crossing_png):
    grey = tqcvtools.refine_corners(crossing_png, [[181, 181]])
    colour = np.repeat(crossing_png[:, :, None], 3, axis=2)
    assert tqcvtools.refine_corners(colour, [[181, 181]]).tolist() == grey.tolist()
    with pytest.raises(tqcvtools.LocatorError, match="no chequerboard crossing found near"):
        tqcvtools.refine_corners(np.full((200, 200), 90, np.uint8), [[100, 100]])


def test_results_that_are_no_crossing_are_refused_at_the_corner_quality_gate(tool, tmp_path):
    data = pytest.importorskip("skimage.data")
    photo = data.camera()  # a photograph: edges, textures and flat sky, no chequerboard
    rng = np.random.default_rng(6)
    located = refused = 0
    for k in range(40):
        y, x = rng.integers(0, photo.shape[0] - 121), rng.integers(0, photo.shape[1] - 121)
        patch = np.ascontiguousarray(photo[y:y + 121, x:x + 121])
        try:
            cx, cy, quality = tqcvtools.locate_crossing(patch, min_quality=-1)
        except tqcvtools.LocatorError:
            continue  # the locator itself finds nothing: no gate to pass
        located += 1
        corner = tqcvtools.measure_symmetric(patch, (cx, cy),
                                             radius=tqcvtools.patch_radius(patch.shape))
        if corner.quality >= tqcvtools.MIN_CORNER_QUALITY:
            assert tqcvtools.locate_crossing(patch) == (cx, cy, quality)
            continue
        refused += 1
        with pytest.raises(tqcvtools.LocatorError) as caught:
            tqcvtools.locate_crossing(patch)
        assert caught.value.stage == "corner quality"
        assert f"corner quality {corner.quality:.4f} is below min_quality 0.75" in str(caught.value)
        # The tool refuses the same patch for the same reason.
        path = tmp_path / f"patch{k}.png"
        tqcvtools.save_image(path, patch)
        code, (result,), _ = tool.json("target", path)
        assert code == 1 and not result["ok"]
        assert f"corner quality {corner.quality:.4f} is below --min-quality" in result["error"]
    # The locator alone takes many such patches; the gate refuses them.
    assert located >= 10 and refused >= located // 2, (located, refused)


def test_min_quality_is_checked():
    patch = crossing(121, 60.3, 59.6)
    for bad in (-1.5, 1.01, float("nan")):
        with pytest.raises(ValueError, match="min_quality"):
            tqcvtools.locate_crossing(patch, min_quality=bad)
