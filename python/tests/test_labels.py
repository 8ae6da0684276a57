# label_image (a label image and pixel statistics without boundaries), label() of a window in a
# larger image's place, and the thread setting: label()'s blobs and table() bit for bit.
import numpy as np
import pytest
from skimage import measure

import tqcvtools
from conftest import salt_noise, smooth_noise

COLUMNS = ["pixel_count", "centroid_x", "centroid_y", "min_x", "min_y", "max_x", "max_y",
           "min_x_at_min_y"]


@pytest.fixture
def threads():
    before = tqcvtools.get_num_threads()
    yield tqcvtools.set_num_threads
    tqcvtools.set_num_threads(before)


@pytest.mark.parametrize("name, image, kwargs", [
    ("smooth", smooth_noise((1030, 1024), 2.5, 1), {}),
    ("noise", salt_noise((300, 410), 0.45, 2), {}),
    ("background 255", 255 - smooth_noise((200, 300), 2, 3), {"background": 255}),
    ("uint16 and a level", (smooth_noise((150, 160), 2, 4).astype(np.uint16) * 200 + 7),
     {"threshold": 1000}),
    ("masked", smooth_noise((200, 210), 2, 5), {"mask": salt_noise((200, 210), 0.8, 6)}),
])
@pytest.mark.parametrize("count", [1, 3, 16])
def test_label_image_is_labels_numbering_and_table(name, image, kwargs, count, threads):
    threads(count)
    labels, table = tqcvtools.label_image(image, **kwargs)
    blobs = tqcvtools.label(image, **kwargs)
    expected = blobs.table(COLUMNS)
    assert list(table) == COLUMNS
    for column in COLUMNS:
        assert table[column].dtype == expected[column].dtype, column
        np.testing.assert_array_equal(table[column], expected[column], err_msg=column)
    # The partition is scikit-image's 8-connected one, numbered as the blob set numbers.
    foreground = image != kwargs.get("background", 0)
    if "threshold" in kwargs:
        foreground = image > kwargs["threshold"]
    if "mask" in kwargs:
        foreground &= kwargs["mask"] != 0
    theirs = measure.label(foreground, connectivity=2)
    assert labels.dtype == np.int32 and labels.shape == image.shape
    pairs = np.unique(np.stack([labels.ravel(), theirs.ravel()]), axis=1)
    assert pairs.shape[1] == len(blobs) + 1 and np.all((pairs[0] == 0) == (pairs[1] == 0))
    assert len(np.unique(pairs[0])) == len(np.unique(pairs[1])) == pairs.shape[1]
    firsts = [(b.start_point[1], b.start_point[0]) for b in blobs]
    assert [labels[y, x] for y, x in firsts] == list(range(1, len(blobs) + 1))


def test_results_do_not_depend_on_the_thread_count(threads):
    image = smooth_noise((1100, 1000), 2, 7)
    grey = (np.random.default_rng(8).random(image.shape) * 4000).astype(np.uint16)
    tables = []
    for count in (1, 2, 7):
        threads(count)
        assert tqcvtools.get_num_threads() == count
        table = tqcvtools.label(image).table(image=grey)
        tables.append({k: v.tobytes() for k, v in table.items()})
    assert tables[0] == tables[1] == tables[2]
    threads(0)
    assert tqcvtools.get_num_threads() >= 1


def test_a_window_in_the_images_place_gives_the_images_own_blobs():
    image = smooth_noise((240, 300), 2.5, 9)
    grey = (np.random.default_rng(10).random(image.shape) * 250).astype(np.uint8)
    whole = tqcvtools.label(image).table(image=grey)
    rows = {(y, x): k for k, (y, x) in enumerate(zip(whole["min_y"], whole["min_x_at_min_y"]))}
    (y0, y1), (x0, x1) = (60, 180), (70, 260)
    window = tqcvtools.label(image[y0:y1, x0:x1], origin=(y0, x0), image_shape=image.shape)
    table = window.table(image=grey)
    compared = 0
    for k in range(len(window)):
        inside = (table["min_x"][k] > x0 and table["max_x"][k] < x1 - 1 and
                  table["min_y"][k] > y0 and table["max_y"][k] < y1 - 1)
        if not inside:
            continue
        row = rows[table["min_y"][k], table["min_x_at_min_y"][k]]
        for column in whole:
            if column != "id":
                np.testing.assert_array_equal(table[column][k], whole[column][row],
                                              err_msg=column)
        compared += 1
    assert compared > 10


@pytest.mark.parametrize("kwargs, error", [
    ({"origin": (0, 0)}, "give both"),
    ({"origin": (200, 0), "image_shape": (240, 300)}, "does not lie inside"),
    ({"origin": (-1, 0), "image_shape": (240, 300)}, "does not lie inside"),
    ({"origin": 3, "image_shape": (240, 300)}, "pair"),
])
def test_windows_outside_their_image_are_refused(kwargs, error):
    with pytest.raises((ValueError, TypeError), match=error):
        tqcvtools.label(np.zeros((50, 50), np.uint8), **kwargs)


@pytest.mark.parametrize("python, tool_options", [
    ({"threshold": "1000..3000"}, ["--threshold", "1000..3000"]),
    ({"threshold": "2000", "invert": True}, ["--threshold", "2000", "--invert"]),
    ({"threshold": (500, 2500), "invert": True}, ["--threshold", "500..2500", "--invert"]),
    ({"threshold": "otsu", "exclude_edges": True}, ["--threshold", "otsu", "--exclude-edges"]),
    ({"threshold": 2500, "exclude_edges": True}, ["--threshold", "2500", "--exclude-edges"]),
])
def test_label_takes_the_tools_threshold_forms_and_edges(tmp_path, tool, python, tool_options):
    import cv2
    field = cv2.GaussianBlur(np.random.default_rng(11).random((90, 120)).astype(np.float32),
                             (0, 0), 2)
    image = ((field - field.min()) / (field.max() - field.min()) * 4000).astype(np.uint16)
    path = tmp_path / "deep.png"
    tqcvtools.save_image(path, image)
    rows = tool.blobs_csv(path, *tool_options)
    table = tqcvtools.label(image, **python).table(["pixel_count", "centroid_x", "centroid_y"])
    assert len(rows) == len(table["pixel_count"]) > 0
    for name in ("pixel_count", "centroid_x", "centroid_y"):
        np.testing.assert_array_equal([float(r[name]) for r in rows], table[name], err_msg=name)


@pytest.mark.parametrize("kwargs, error", [
    ({"threshold": "3000..1000"}, "reversed"),
    ({"threshold": "bright"}, "neither a number nor a method"),
    ({"threshold": "sauvola:16"}, "the window must be odd"),
    ({"invert": True}, "give one"),
])
def test_threshold_forms_that_cannot_be_read_are_refused(kwargs, error):
    with pytest.raises(ValueError, match=error):
        tqcvtools.label(np.zeros((8, 8), np.uint16), **kwargs)


@pytest.mark.parametrize("dtype", [np.int32, np.uint16, np.int64, "uint8", np.uint64])
def test_a_sets_label_image_is_its_partition_in_any_dtype(dtype):
    image = smooth_noise((180, 190), 2, 9)
    image[60:100, 60:100] = 255
    image[70:90, 70:90] = 0       # a hole ...
    image[78:82, 78:82] = 255     # ... with a blob in it
    blobs = tqcvtools.label(image)
    assert 20 < len(blobs) < 255
    labels, _ = tqcvtools.label_image(image)
    whole = blobs.label_image(dtype=dtype)
    assert whole.dtype == np.dtype(dtype) and whole.shape == image.shape
    np.testing.assert_array_equal(whole, labels)
    # A filtered set is numbered by its own order: regionprops of it are its table's rows.
    big = blobs.filter("pixel_count", ">=", 30)
    assert 0 < len(big) < len(blobs)
    relabelled = big.label_image(dtype)
    props = measure.regionprops_table(relabelled.astype(np.int64), properties=("label", "area"))
    np.testing.assert_array_equal(props["label"], np.arange(1, len(big) + 1))
    np.testing.assert_array_equal(props["area"], big.table(["pixel_count"])["pixel_count"])
    np.testing.assert_array_equal(relabelled > 0, np.isin(labels, [b.id for b in big]))


def test_label_image_of_a_window_has_the_larger_shape():
    image = smooth_noise((100, 120), 2, 10)
    window = tqcvtools.label(image[20:60, 30:90], origin=(20, 30), image_shape=image.shape)
    labels = window.label_image()
    assert labels.shape == image.shape
    assert not labels[:20].any() and not labels[:, :30].any() and not labels[60:].any()
    np.testing.assert_array_equal(labels[20:60, 30:90] > 0, image[20:60, 30:90] > 0)


@pytest.mark.parametrize("dtype, error, text", [
    (np.float32, TypeError, "integer type"),
    (bool, TypeError, "integer type"),
    (np.int8, ValueError, r"do not fit int8 labels \(at most 127\)"),
])
def test_label_image_dtypes_that_cannot_hold_the_labels_are_refused(dtype, error, text):
    blobs = tqcvtools.label(salt_noise((60, 60), 0.2, 11))
    assert len(blobs) > 127
    with pytest.raises(error, match=text):
        blobs.label_image(dtype=dtype)


@pytest.mark.parametrize("kwargs, error", [
    ({"connectivity": 1}, "connectivity: expected 8"),
    ({"connectivity": 6}, "connectivity: expected 8"),
])
def test_connectivities_other_than_4_and_8_are_refused(kwargs, error):
    image = salt_noise((20, 20), 0.3, 12)
    for function in (tqcvtools.label, tqcvtools.label_image):
        with pytest.raises(ValueError, match=error):
            function(image, **kwargs)
