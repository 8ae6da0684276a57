# Every threshold method against scikit-image's own function on its sample images and on the
# same images in other depths, and label(threshold=METHOD) against labelling scikit-image's
# binary image. The histogram methods and the box windows (local mean, Niblack, Sauvola) are
# equal bit for bit; Li's method and the Gaussian window go through NumPy's log and exp, which
# on some processors differ from the C library's in the last place, so they are compared to
# within rounding, and their binary images where no pixel lies within that rounding of its level.
import numpy as np
import pytest

import tqcvtools

data = pytest.importorskip("skimage.data")
filters = pytest.importorskip("skimage.filters")
measure = pytest.importorskip("skimage.measure")

SAMPLES = ["camera", "coins", "moon", "page", "text", "cell", "clock", "microaneurysms"]


def sample(name, kind):
    image = getattr(data, name)()
    if kind == "uint8":
        return image
    if kind == "uint16":
        return image.astype(np.uint16) * 3 + 1000
    if kind == "int16":
        return image.astype(np.int16) - 100
    if kind == "float64":
        return image / 255.0
    return (image / 255.0).astype(np.float32)


KINDS = ["uint8", "uint16", "int16", "float64", "float32"]

GLOBAL = [("otsu", filters.threshold_otsu), ("yen", filters.threshold_yen),
          ("isodata", filters.threshold_isodata), ("triangle", filters.threshold_triangle),
          ("minimum", filters.threshold_minimum), ("li", filters.threshold_li),
          ("mean", filters.threshold_mean)]

LOCAL = [
    ("local-mean:35:10", lambda i: filters.threshold_local(i, 35, "mean", offset=10), True),
    ("local-mean:5", lambda i: filters.threshold_local(i, 5, "mean"), True),
    ("niblack", filters.threshold_niblack, True),
    ("niblack:25:-0.5", lambda i: filters.threshold_niblack(i, 25, -0.5), True),
    ("sauvola:25:0.3", lambda i: filters.threshold_sauvola(i, 25, 0.3), True),
    ("sauvola:15:0.2:60", lambda i: filters.threshold_sauvola(i, 15, 0.2, 60), True),
    ("local-gaussian:35:10", lambda i: filters.threshold_local(i, 35, "gaussian", offset=10),
     False),
    ("local:7", lambda i: filters.threshold_local(i, 7), False),
]


def rounding(kind):
    return 1e-6 if kind == "float32" else 1e-12


def expect_level(ours, theirs, exact, kind):
    if exact:
        assert type(ours) is type(theirs.item() if hasattr(theirs, "item") else theirs)
        assert ours == theirs
    else:
        assert ours == pytest.approx(float(theirs), rel=rounding(kind), abs=rounding(kind))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name", SAMPLES)
def test_global_levels_are_scikit_images(name, kind):
    image = sample(name, kind)
    for method, function in GLOBAL:
        try:
            theirs = function(image)
        except RuntimeError:  # no two histogram peaks for the minimum method
            with pytest.raises(ValueError, match="minimum"):
                tqcvtools.threshold(image, method)
            continue
        ours = tqcvtools.threshold(image, method)
        # Li iterates through NumPy's log; the mean of floats adds in NumPy's pairwise order.
        exact = method not in ("li", "mean") or (method == "mean" and kind[0] in "ui")
        expect_level(ours, theirs, exact, kind)


@pytest.mark.parametrize("kind", ["uint8", "int16", "float64"])
@pytest.mark.parametrize("name", SAMPLES)
@pytest.mark.parametrize("classes", [2, 3, 4])
def test_multiotsu_levels_are_scikit_images(name, kind, classes):
    image = sample(name, kind)
    theirs = filters.threshold_multiotsu(image, classes=classes)
    ours = tqcvtools.threshold(image, f"multiotsu:{classes}")
    assert ours.dtype == theirs.dtype
    np.testing.assert_array_equal(ours, theirs)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name", ["camera", "page", "text", "microaneurysms"])
def test_local_levels_are_scikit_images(name, kind):
    image = sample(name, kind)
    for method, function, exact in LOCAL:
        theirs = function(image)
        ours = tqcvtools.threshold(image, method)
        assert ours.dtype == theirs.dtype and ours.shape == image.shape, method
        if exact:
            np.testing.assert_array_equal(ours, theirs, err_msg=method)
            continue
        scale = rounding(kind) * max(1.0, float(np.abs(theirs).max()))
        np.testing.assert_allclose(ours, theirs, rtol=0, atol=scale, err_msg=method)
        decided = np.abs(image - theirs) > scale
        np.testing.assert_array_equal((image > ours)[decided], (image > theirs)[decided])


@pytest.mark.parametrize("method, theirs", [
    ("li", lambda i: i > filters.threshold_li(i)),
    ("multiotsu:4:2", lambda i: i > filters.threshold_multiotsu(i, 4)[1]),
    ("sauvola:25", lambda i: i > filters.threshold_sauvola(i, 25)),
    ("local-mean:35:5", lambda i: i > filters.threshold_local(i, 35, "mean", offset=5)),
])
def test_label_takes_the_pixels_above_the_methods_levels(method, theirs):
    image = data.coins()
    blobs = tqcvtools.label(image, threshold=method)
    labels = measure.label(theirs(image), connectivity=2)
    assert len(blobs) == labels.max() > 1
    np.testing.assert_array_equal(blobs.label_image() > 0, labels > 0)
    inverted = tqcvtools.label(image, threshold=method, invert=True)
    np.testing.assert_array_equal(inverted.label_image() > 0, ~theirs(image))


@pytest.mark.parametrize("image, method, error", [
    (np.zeros((9, 9), np.uint8), "multiotsu:3", "only 1 different levels"),
    (np.zeros((9, 9), np.uint8), "otsu:2", "otsu takes no parameters"),
    (np.zeros((9, 9), np.uint8), "sauvola:14", "the window must be odd"),
    (np.zeros((9, 9), np.uint8), "bogus", "neither a number nor a method"),
    (np.zeros((9, 9), np.uint8), "100", "a method, not a level or a band"),
    (np.full((9, 9), np.nan), "li", "every pixel is NaN"),
])
def test_methods_that_cannot_choose_say_why(image, method, error):
    with pytest.raises(ValueError, match=error):
        tqcvtools.threshold(image, method)
