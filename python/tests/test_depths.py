# Images of every depth are thresholded and measured in their own units, and a colour file is
# read as one grey image by the module and the tool alike.
import json

import numpy as np
import pytest

import tqcvtools

filters = pytest.importorskip("skimage.filters")
data = pytest.importorskip("skimage.data")


def blob_sets_equal(a, b):
    return [(x.box, x.pixel_count) for x in a] == [(x.box, x.pixel_count) for x in b]


def depth_cases():
    coins = data.coins()
    noise = np.random.default_rng(4).normal(0, 0.01, coins.shape)
    return [
        ("bool", coins > 100),
        ("uint8", coins),
        ("uint16 x16", coins.astype(np.uint16) * 16),
        ("uint16 x256", coins.astype(np.uint16) * 256),
        ("int8", (coins // 2).astype(np.int8) - 64),
        ("int16", (coins.astype(np.int16) - 128) * 37),
        ("int32", coins.astype(np.int32) * 4000 - 500000),
        ("float32", (coins / 255.0 + noise).astype(np.float32)),
        ("float64", coins / 255.0 + noise),
    ]


@pytest.mark.parametrize("name, image", depth_cases(), ids=[c[0] for c in depth_cases()])
def test_otsu_and_levels_in_the_images_own_units(name, image):
    level = tqcvtools.threshold_otsu(image)
    if image.dtype != bool:  # scikit-image bins a bool image as floats; here it is 0 and 1
        assert level == filters.threshold_otsu(image)
    assert isinstance(level, float if image.dtype.kind == "f" else int)
    # Each form labels what NumPy's comparison of the same pixels gives.
    low, high = np.percentile(image.astype(float), [30, 70])
    for threshold, chosen in ((level, image > level), ("otsu", image > level),
                              ((low, high), (image >= np.ceil(low) if image.dtype.kind in "iub"
                                             else image >= low)
                               & (image <= (np.floor(high) if image.dtype.kind in "iub"
                                            else high)))):
        ours = tqcvtools.label(image, threshold=threshold)
        expected = tqcvtools.label(chosen.astype(np.uint8) * 255)
        assert blob_sets_equal(ours, expected), (name, threshold)
    # Without a threshold, the pixels that are not 0.
    assert blob_sets_equal(tqcvtools.label(image), tqcvtools.label((image != 0).astype(np.uint8)))


def test_coins_times_16_and_256_are_the_8_bit_coins(tool, tmp_path):
    coins = data.coins()
    base = tqcvtools.label(coins, threshold="otsu")
    columns = ["pixel_count", "centroid_x", "intensity_mean", "grey_max", "weighted_centroid_x"]
    reference = base.table(columns, image=coins)
    for factor in (16, 256):
        deep = coins.astype(np.uint16) * factor
        blobs = tqcvtools.label(deep, threshold="otsu")
        assert blob_sets_equal(blobs, base)
        table = blobs.table(columns, image=deep)
        # Grey measures in the image's units: factor times the 8-bit ones.
        np.testing.assert_array_equal(table["pixel_count"], reference["pixel_count"])
        np.testing.assert_allclose(table["intensity_mean"], factor * reference["intensity_mean"],
                                   rtol=1e-12)
        np.testing.assert_array_equal(table["grey_max"], factor * reference["grey_max"])
        np.testing.assert_allclose(table["weighted_centroid_x"], reference["weighted_centroid_x"],
                                   rtol=1e-12)
        # The tool reads the 16-bit file in its units too: the same blobs, its Otsu level and
        # a level written in those units.
        path = tmp_path / f"coins{factor}.png"
        tqcvtools.save_image(path, deep)
        np.testing.assert_array_equal(tqcvtools.load_image(path, tqcvtools.LOAD_GREY_ANY_DEPTH),
                                      deep)
        rows = tool.blobs_csv(path, "--threshold", "otsu")
        assert [int(r["pixel_count"]) for r in rows] == list(reference["pixel_count"])
        np.testing.assert_allclose([float(r["intensity_mean"]) for r in rows],
                                   factor * reference["intensity_mean"], rtol=1e-12)
        done = tool.run("blobs", path, "--threshold", "otsu", "--json", "-")
        assert done.returncode == 0, done.stderr
        assert json.loads(done.stdout)[0]["threshold"] == tqcvtools.threshold_otsu(deep)
        level = 100 * factor
        rows = tool.blobs_csv(path, "--threshold", str(level))
        assert len(rows) == len(tqcvtools.label(coins, threshold=100))


def test_nan_pixels_belong_to_no_blob_and_measure_nothing():
    image = np.zeros((6, 8), np.float32)
    image[1:4, 1:5] = 2.0
    image[2, 2] = np.nan
    blobs = tqcvtools.label(image, threshold=1.0)
    assert len(blobs) == 1 and blobs[0].pixel_count == 11
    table = blobs.table(["intensity_mean", "grey_count"], image=image)
    assert table["intensity_mean"][0] == 2.0 and table["grey_count"][0] == 11


@pytest.mark.parametrize("extension", ["png", "jpg"])
def test_colour_files_are_one_grey_image_for_the_module_and_the_tool(extension, tool, tmp_path):
    cv2 = pytest.importorskip("cv2")
    rng = np.random.default_rng(9)
    colour = cv2.GaussianBlur(rng.integers(0, 256, (90, 120, 3)).astype(np.uint8), (0, 0), 2)
    colour = cv2.normalize(colour, None, 0, 255, cv2.NORM_MINMAX)
    path = tmp_path / f"colour.{extension}"
    cv2.imwrite(str(path), colour)
    grey = tqcvtools.load_image(path, tqcvtools.LOAD_GREY)
    # The decoder's grey: what OpenCV's imread gives when asked for grey.
    np.testing.assert_array_equal(grey, cv2.imread(str(path), cv2.IMREAD_GRAYSCALE))
    # The tool's blobs and grey sums of the same file are those of the module's grey image, at
    # every level, so no pixel differs.
    for level in (60, 100, 128, 170):
        rows = tool.blobs_csv(path, "--threshold", str(level))
        ours = tqcvtools.label(grey, threshold=level).table(["pixel_count", "grey_sum"],
                                                            image=grey)
        assert [int(r["pixel_count"]) for r in rows] == list(ours["pixel_count"]), level
        assert [float(r["grey_sum"]) for r in rows] == list(ours["grey_sum"]), level
    whole = tool.blobs_csv(path, "--threshold", "0..255")
    assert float(whole[0]["grey_sum"]) == float(grey.sum())
    assert float(whole[0]["grey_median"]) == float(np.median(grey))
