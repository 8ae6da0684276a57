# The measures that scikit-image shares, against skimage.measure.regionprops_table on random
# and photograph-like images, wherever the two definitions agree.
#
# Blobs are matched to scikit-image's 8-connected regions through the blob's start pixel. The
# library's box spans the outer boundary's pixel centres (max - min), scikit-image's bbox is
# half-open (max + 1). A blob of one pixel is its one boundary point, with the box and grey
# levels of that pixel: every blob takes part (such blobs used to have a box of zeros and a mean
# of 0, and were left out).
import numpy as np
import pytest

import tqcvtools

measure = pytest.importorskip("skimage.measure")

IMAGE_KINDS = ["sample", "smooth", "holes", "salt", "dense", "photo"]


def images(kind, blobs_png, random_images):
    if kind == "sample":
        return blobs_png, blobs_png
    binary = random_images[kind]
    # A grey image for the grey-level measures: the binary one with a texture on top.
    yy, xx = np.mgrid[0:binary.shape[0], 0:binary.shape[1]]
    grey = ((binary // 2) + (xx * 7 + yy * 3) % 101).astype(np.uint8)
    return binary, grey


def matched(binary, grey):
    blobs = tqcvtools.label(binary)
    labels = measure.label(binary > 0, connectivity=2)
    props = measure.regionprops_table(
        labels, intensity_image=grey,
        properties=("label", "bbox", "area", "centroid", "euler_number", "intensity_mean"),
        extra_properties=(population_std,))
    region = {label: i for i, label in enumerate(props["label"])}
    order = [region[labels[y, x]] for x, y in (b.start_point for b in blobs)]
    return blobs, props, np.array(order, dtype=int)


def population_std(mask, intensity):
    return float(np.std(intensity[mask]))


@pytest.mark.parametrize("kind", IMAGE_KINDS)
def test_same_regions_boxes_and_euler_numbers(kind, blobs_png, random_images):
    binary, grey = images(kind, blobs_png, random_images)
    blobs, props, order = matched(binary, grey)
    # One blob per region, each region once.
    assert len(blobs) == len(props["label"]) == len(set(order))
    table = blobs.table(["min_x", "min_y", "max_x", "max_y"])
    assert all(len(b.contour) > 0 for b in blobs)
    for ours, theirs, offset in (("min_y", "bbox-0", 0), ("min_x", "bbox-1", 0),
                                 ("max_y", "bbox-2", 1), ("max_x", "bbox-3", 1)):
        np.testing.assert_array_equal(table[ours] + offset, props[theirs][order], err_msg=ours)
    euler = np.array([1 - len(b.holes) for b in blobs])
    np.testing.assert_array_equal(euler, props["euler_number"][order])


@pytest.mark.parametrize("kind", IMAGE_KINDS)
def test_grey_statistics_equal_over_the_regions_pixels(kind, blobs_png, random_images):
    binary, grey = images(kind, blobs_png, random_images)
    blobs, props, order = matched(binary, grey)
    table = blobs.table(["mean", "stddev"], image=grey)
    # The library fills the outer boundary polygon and cuts the holes: the region's pixels.
    np.testing.assert_allclose(table["mean"], props["intensity_mean"][order], rtol=1e-12)
    np.testing.assert_allclose(table["stddev"], props["population_std"][order], rtol=1e-9,
                               atol=1e-9)


# Measures of the feature table with scikit-image's property of the same definition.
SHARED = [
    ("pixel_count", "area"),
    ("centroid_x", "centroid-1"),
    ("centroid_y", "centroid-0"),
    ("euler_number", "euler_number"),
]


@pytest.mark.parametrize("ours, theirs", SHARED, ids=[f[0] for f in SHARED])
def test_shared_measures_equal_scikit_images(ours, theirs, blobs_png, random_images):
    for kind in IMAGE_KINDS:
        binary, grey = images(kind, blobs_png, random_images)
        blobs, props, order = matched(binary, grey)
        np.testing.assert_allclose(blobs.table([ours])[ours], props[theirs][order], rtol=1e-12,
                                   err_msg=kind)
