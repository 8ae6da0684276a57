# The measures that scikit-image shares, against skimage.measure.regionprops_table on random
# and photograph-like images, wherever the two definitions agree.
#
# Blobs are matched to scikit-image's 8-connected regions through the blob's start pixel. The
# library's box spans the outer boundary's pixel centres (max - min), scikit-image's bbox is
# half-open (max + 1). A blob of one pixel is its one boundary point, with the box and grey
# levels of that pixel: every blob takes part (such blobs used to have a box of zeros and a mean
# of 0, and were left out).
import pathlib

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


# Every scalar property of scikit-image's regionprops for 2-D labels, and the column that gives
# it: (column, property, offset). Conventions: x is the column and y the row (scikit-image's -0
# is the row), the box's end is inclusive (bbox-2 and -3 are max + 1), and hu7 and weighted_hu7
# are written with x first, as OpenCV writes them, which reverses the sign of moments_hu-6.
def _matrix(column, prop):
    return [(f"{column}_{i}_{j}", f"{prop}-{i}-{j}", 0) for i in range(4) for j in range(4)]


PIXEL_PARITY = [
    ("pixel_count", "area", 0), ("area_bbox", "area_bbox", 0),
    ("area_convex", "area_convex", 0), ("area_filled", "area_filled", 0),
    ("axis_major_length", "axis_major_length", 0), ("axis_minor_length", "axis_minor_length", 0),
    ("min_y", "bbox-0", 0), ("min_x", "bbox-1", 0), ("max_y", "bbox-2", 1), ("max_x", "bbox-3", 1),
    ("centroid_y", "centroid-0", 0), ("centroid_x", "centroid-1", 0),
    ("centroid_local_y", "centroid_local-0", 0), ("centroid_local_x", "centroid_local-1", 0),
    ("eccentricity", "eccentricity", 0),
    ("equivalent_diameter", "equivalent_diameter_area", 0),
    ("euler_number", "euler_number", 0), ("extent", "extent", 0),
    ("feret_diameter_max", "feret_diameter_max", 0),
    ("inertia_tensor_0_0", "inertia_tensor-0-0", 0), ("inertia_tensor_0_1", "inertia_tensor-0-1", 0),
    ("inertia_tensor_1_0", "inertia_tensor-1-0", 0), ("inertia_tensor_1_1", "inertia_tensor-1-1", 0),
    ("inertia_tensor_eigvals_0", "inertia_tensor_eigvals-0", 0),
    ("inertia_tensor_eigvals_1", "inertia_tensor_eigvals-1", 0),
    ("pixel_orientation", "orientation", 0), ("pixel_perimeter", "perimeter", 0),
    ("perimeter_crofton", "perimeter_crofton", 0), ("solidity", "solidity", 0),
] + _matrix("moments", "moments") + _matrix("moments_central", "moments_central") \
  + _matrix("moments_normalized", "moments_normalized") \
  + [(f"hu{k + 1}", f"moments_hu-{k}", 0) for k in range(7)]

GREY_PARITY = [
    ("grey_min", "intensity_min", 0), ("grey_max", "intensity_max", 0),
    ("intensity_mean", "intensity_mean", 0),
    ("weighted_centroid_y", "centroid_weighted-0", 0),
    ("weighted_centroid_x", "centroid_weighted-1", 0),
    ("centroid_weighted_local_y", "centroid_weighted_local-0", 0),
    ("centroid_weighted_local_x", "centroid_weighted_local-1", 0),
] + _matrix("moments_weighted", "moments_weighted") \
  + _matrix("moments_weighted_central", "moments_weighted_central") \
  + _matrix("moments_weighted_normalized", "moments_weighted_normalized") \
  + [(f"weighted_hu{k + 1}", f"moments_weighted_hu-{k}", 0) for k in range(7)]

SIGN_REVERSED = {"hu7", "weighted_hu7"}


def parity_images(blobs_png, random_images):
    """Binary images with grey ones: scikit-image's own regionprops sample, the random kinds,
    and a literal one of lines, diagonal chains, one-pixel blobs and rings."""
    sample_module = pytest.importorskip("skimage.measure.tests.test_regionprops")
    sample = (sample_module.SAMPLE > 0).astype(np.uint8) * 255
    yield "regionprops sample", sample, sample_module.INTENSITY_SAMPLE.astype(np.uint8) * 60
    yield "regionprops sample, float levels", sample, sample_module.INTENSITY_FLOAT_SAMPLE
    coins = pytest.importorskip("skimage.data").coins()
    yield "coins, 16-bit levels", ((coins > 100) * 255).astype(np.uint8), \
        coins.astype(np.uint16) * 256
    for kind in IMAGE_KINDS:
        yield (kind,) + images(kind, blobs_png, random_images)
    shapes = np.zeros((40, 60), np.uint8)
    shapes[2, 3:13] = 255                            # a horizontal line
    shapes[5:15, 2] = 255                            # a vertical one
    for k in range(8):                               # a falling and a rising diagonal chain
        shapes[5 + k, 6 + k] = 255
        shapes[20 - k, 6 + k] = 255
    for k in range(6):                               # a staircase two pixels wide
        shapes[25 + k, 4 + 2 * k:6 + 2 * k] = 255
    shapes[35, 2] = shapes[35, 5] = shapes[37, 8] = 255  # single pixels
    shapes[22:33, 30:41] = 255                       # a ring around a dot
    shapes[24:31, 32:39] = 0
    shapes[27, 35] = 255
    shapes[3:9, 45:55] = 255                         # a block with a diagonal slit
    for k in range(4):
        shapes[4 + k, 47 + k] = 0
    rng = np.random.default_rng(23)
    yield "shapes", shapes, rng.integers(1, 256, shapes.shape).astype(np.uint8)


def tolerance(column, table, b):
    """How far a value may stray by rounding alone: a relative 1e-9 of the value's natural
    scale for the blob (so that a moment that is 0 in theory may be 1e-9 of its neighbours)."""
    size = max(table["max_x"][b] - table["min_x"][b], table["max_y"][b] - table["min_y"][b]) + 1
    area = table["pixel_count"][b]
    weight = table["grey_max"][b] if "weighted" in column else 1.0
    for family in ("moments_weighted_normalized", "moments_normalized"):
        if column.startswith(family + "_"):
            i, j = map(int, column.rsplit("_", 2)[1:])
            return 1e-9 * size ** (i + j) / area ** ((i + j) / 2)
    for family in ("moments_weighted_central", "moments_weighted", "moments_central", "moments"):
        if column.startswith(family + "_"):
            i, j = map(int, column.rsplit("_", 2)[1:])
            return 1e-9 * weight * area * size ** (i + j)
    if column.startswith("inertia_tensor"):
        return 1e-9 * size ** 2
    if column == "axis_minor_length":  # 4 sqrt of an eigenvalue that rounding may leave at 1e-15
        return 1e-6 * size
    if "hu" in column or column in ("eccentricity", "pixel_orientation"):
        return 1e-7
    return 0.0


def orientation_decided_by_rounding(table, b):
    """Whether the blob's inertia tensor has equal diagonal entries (to rounding). Then
    scikit-image's orientation is its special case, ±π/4, when its rounded entries come out
    equal, and the limit of its general formula, ∓π/4, when they do not; the library decides
    the case on exact sums. Both give an angle of π/4 in size; with a zero off-diagonal entry
    too, every direction is an axis."""
    scale = 1e-9 * (table["inertia_tensor_0_0"][b] + table["inertia_tensor_1_1"][b])
    return abs(table["inertia_tensor_0_0"][b] - table["inertia_tensor_1_1"][b]) <= scale


def test_every_regionprops_property_has_a_column_equal_to_it(blobs_png, random_images):
    properties = sorted({p.rsplit("-", 2)[0] if p[-1].isdigit() else p
                         for _, p, _ in PIXEL_PARITY + GREY_PARITY}
                        | {"label", "centroid"})
    compared = 0
    for name, binary, grey in parity_images(blobs_png, random_images):
        blobs, _, order = matched(binary, grey)
        labels = measure.label(binary > 0, connectivity=2)
        props = measure.regionprops_table(labels, intensity_image=grey, properties=properties)
        region = {label: i for i, label in enumerate(props["label"])}
        order = np.array([region[labels[y, x]] for x, y in (b.start_point for b in blobs)])
        columns = [c for c, _, _ in PIXEL_PARITY + GREY_PARITY]
        table = blobs.table(sorted(set(columns)), image=grey)
        for column, prop, offset in PIXEL_PARITY + GREY_PARITY:
            ours = np.asarray(table[column], dtype=float) + offset
            theirs = np.asarray(props[prop], dtype=float)[order]
            if column in SIGN_REVERSED:
                theirs = -theirs
            for b in range(len(blobs)):
                if column == "pixel_orientation" and orientation_decided_by_rounding(table, b):
                    if abs(table["inertia_tensor_0_1"][b]) > 1e-9 * table["inertia_tensor_0_0"][b]:
                        assert abs(abs(ours[b]) - np.pi / 4) < 1e-7, (name, b, ours[b])
                        assert abs(abs(theirs[b]) - np.pi / 4) < 1e-7, (name, b, theirs[b])
                    continue
                if np.isnan(theirs[b]):
                    assert np.isnan(ours[b]), (name, column, b)
                    continue
                allowed = 1e-9 * abs(theirs[b]) + tolerance(column, table, b)
                assert abs(ours[b] - theirs[b]) <= allowed, \
                    (name, column, b, ours[b], theirs[b], blobs[b].start_point)
                compared += 1
    assert compared > 10000  # the images hold blobs of every kind named above


def test_readme_peer_table_lists_every_compared_property():
    readme = (pathlib.Path(__file__).parents[2] / "README.md").read_text(encoding="utf-8")
    table = readme.split("<!-- peer-table:begin -->")[1].split("<!-- peer-table:end -->")[0]
    rows = [line.split("|")[1:3] for line in table.strip().splitlines()[2:]]
    documented = {peer.strip().strip("`"): column for peer, column in rows}
    compared = {p.rsplit("-", 2)[0] if p[-1].isdigit() else p
                for _, p, _ in PIXEL_PARITY + GREY_PARITY}
    assert set(documented) == compared
    # Each row names a column the comparison uses for that property.
    for column, prop, _ in PIXEL_PARITY + GREY_PARITY:
        peer = prop.rsplit("-", 2)[0] if prop[-1].isdigit() else prop
        stem = column.rsplit("_", 2)[0] if column.endswith(("_0", "_1", "_2", "_3")) else column
        assert stem.rstrip("1234567") in documented[peer], (peer, column)


def test_imagej_grey_statistics_equal_scipys_population_moments(random_images):
    stats = pytest.importorskip("scipy.stats")
    binary = random_images["holes"]
    rng = np.random.default_rng(12)
    for grey in (rng.integers(0, 6, binary.shape).astype(np.uint8),  # few levels: ties in the mode
                 rng.normal(1000, 300, binary.shape).astype(np.uint16),
                 rng.normal(0, 1, binary.shape).astype(np.float32)):
        blobs = tqcvtools.label(binary)
        table = blobs.table(["grey_mode", "grey_skewness", "grey_kurtosis", "aspect_ratio",
                             "roundness"], image=grey)
        labels = measure.label(binary > 0, connectivity=2)
        for b, blob in enumerate(blobs):
            x, y = blob.start_point
            mask = labels == labels[y, x]
            levels = grey[mask].astype(float)
            # ImageJ's ellipse: the pixels' covariance with each pixel a unit square (+1/12).
            spread = np.linalg.eigvalsh(np.cov(np.argwhere(mask).T, bias=True) + np.eye(2) / 12)
            np.testing.assert_allclose(table["aspect_ratio"][b], np.sqrt(spread[1] / spread[0]),
                                       rtol=1e-9)
            values, counts = np.unique(levels, return_counts=True)
            assert table["grey_mode"][b] == values[np.argmax(counts)]  # the smallest of ties
            if np.all(levels == levels[0]):
                assert np.isnan(table["grey_skewness"][b]) and np.isnan(table["grey_kurtosis"][b])
                continue
            np.testing.assert_allclose(table["grey_skewness"][b], stats.skew(levels),
                                       rtol=1e-9, atol=1e-12)
            np.testing.assert_allclose(table["grey_kurtosis"][b], stats.kurtosis(levels),
                                       rtol=1e-9, atol=1e-12)
            assert table["roundness"][b] == pytest.approx(1 / table["aspect_ratio"][b], rel=1e-12)


@pytest.mark.parametrize("kind", IMAGE_KINDS)
def test_mask_coords_and_slice_equal_regionprops(kind, blobs_png, random_images):
    binary, grey = images(kind, blobs_png, random_images)
    blobs, _, _ = matched(binary, grey)
    labels = measure.label(binary > 0, connectivity=2)
    regions = {r.label: r for r in measure.regionprops(labels)}
    for blob in blobs:
        x, y = blob.start_point
        region = regions[labels[y, x]]
        assert blob.slice == region.slice
        assert blob.mask.dtype == bool
        np.testing.assert_array_equal(blob.mask, region.image)
        assert blob.coords.dtype == region.coords.dtype
        np.testing.assert_array_equal(blob.coords, region.coords)


@pytest.mark.parametrize("kind", IMAGE_KINDS)
@pytest.mark.parametrize("connectivity, theirs", [(4, 1), (8, 2)])
def test_connectivity_gives_scikit_images_and_opencvs_regions(kind, connectivity, theirs,
                                                              blobs_png, random_images):
    cv2 = pytest.importorskip("cv2")
    binary, _ = images(kind, blobs_png, random_images)
    blobs = tqcvtools.label(binary, connectivity=connectivity)
    labels = measure.label(binary > 0, connectivity=theirs)
    assert len(blobs) == labels.max() == cv2.connectedComponents(binary, connectivity=connectivity)[0] - 1
    regions = {r.label: r for r in measure.regionprops(labels)}
    table = blobs.table(["pixel_count", "euler_number"])
    matched = [regions[labels[y, x]] for x, y in (b.start_point for b in blobs)]
    np.testing.assert_array_equal(table["pixel_count"], [r.area for r in matched])
    np.testing.assert_array_equal(table["euler_number"],
                                  [measure.euler_number(r.image, theirs) for r in matched])
    if connectivity == 4:
        assert all(code % 2 == 0 for b in blobs for code in b.chain_code)
    np.testing.assert_array_equal(blobs.label_image() > 0, binary > 0)


@pytest.mark.parametrize("kind", IMAGE_KINDS)
@pytest.mark.parametrize("connectivity", [8, 4])
def test_filled_holes_are_the_foreground_scipy_fills(kind, connectivity, blobs_png, random_images):
    ndimage = pytest.importorskip("scipy.ndimage")
    binary, grey = images(kind, blobs_png, random_images)
    # Holes are joined the other way round from the blobs: 4-connected beside 8-connected blobs.
    structure = ndimage.generate_binary_structure(2, 1 if connectivity == 8 else 2)
    filled = ndimage.binary_fill_holes(binary > 0, structure=structure)
    blobs = tqcvtools.label(binary, connectivity=connectivity, fill_holes=True)
    labels = measure.label(filled, connectivity=1 if connectivity == 4 else 2)
    assert len(blobs) == labels.max()
    assert all(len(b.holes) == 0 for b in blobs)
    np.testing.assert_array_equal(blobs.label_image() > 0, filled)
    props = measure.regionprops_table(labels, intensity_image=grey,
                                      properties=("label", "area", "intensity_mean"))
    order = [labels[y, x] - 1 for x, y in (b.start_point for b in blobs)]
    table = blobs.table(["pixel_count", "mean"], image=grey)
    np.testing.assert_array_equal(table["pixel_count"], props["area"][order])
    np.testing.assert_allclose(table["mean"], props["intensity_mean"][order], rtol=1e-12)
    ours, _ = tqcvtools.label_image(binary, connectivity=connectivity, fill_holes=True)
    np.testing.assert_array_equal(ours, blobs.label_image())
