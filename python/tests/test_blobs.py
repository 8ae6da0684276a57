# Blobs from NumPy: the C++ library's results through the tool, geometry of literal images,
# every feature of the table, filters and ranks against NumPy, strided and copied layouts.
import os
import tracemalloc

import numpy as np
import pytest

import tqcvtools
from conftest import smooth_noise

PLAIN = [f["name"] for f in tqcvtools.feature_table()
         if not (f["needs_grey"] or f["needs_mask"] or f["needs_parameters"] or f["on_request"])]
GREY = [f["name"] for f in tqcvtools.feature_table()
        if f["needs_grey"] and not (f["needs_mask"] or f["needs_parameters"] or f["on_request"])]
# The tool's columns after image,index: those two kinds in the table's order.
OFFERED = [f["name"] for f in tqcvtools.feature_table() if f["name"] in PLAIN + GREY]


def literal(rows, on="#"):
    return np.array([[255 if c == on else 0 for c in row] for row in rows], np.uint8)


def write_png(path, image):
    tqcvtools.save_image(path, image)
    return path


def assert_table_equals_tool(table, rows):
    assert len(rows) == len(next(iter(table.values())))
    for name, column in table.items():
        expected = np.array([float(r[name]) for r in rows])
        np.testing.assert_array_equal(column, expected, err_msg=name)


# ---- The C++ library's results, through the tool built from the same sources -----------------

@pytest.mark.parametrize("kind", ["sample", "smooth", "holes", "salt", "dense", "photo"])
def test_table_equals_the_tool_csv(tool, tmp_path, blobs_png, random_images, kind):
    image = blobs_png if kind == "sample" else random_images[kind]
    path = write_png(tmp_path / f"{kind}.png", image)
    table = tqcvtools.label(image).table(image=image)
    assert list(table) == OFFERED
    assert_table_equals_tool(table, tool.blobs_csv(path))


@pytest.mark.parametrize("options, call", [
    (["--threshold", "100"], dict(threshold=100)),
    (["--threshold", "100", "--invert"], dict(threshold=100, background=255)),
    (["--background", "255"], dict(background=255)),
    (["--filter", "area>=20"], dict(filters=[("area", ">=", 20)])),
    (["--filter", "perimeter=10..200", "--filter", "x_center<200"],
     dict(filters=[("perimeter", "inside", 10, 200), ("x_center", "<", 200)])),
    (["--filter", "area!=0..50"], dict(filters=[("area", "outside", 0, 50)])),
])
def test_options_equal_the_tool(tool, tmp_path, blobs_png, options, call):
    path = write_png(tmp_path / "grey.png", blobs_png)
    call = dict(call)
    filters = call.pop("filters", [])
    blobs = tqcvtools.label(blobs_png, **call)
    for f in filters:
        blobs = blobs.filter(*f)
    assert_table_equals_tool(blobs.table(image=blobs_png), tool.blobs_csv(path, *options))


def test_mask_equals_the_tool(tool, tmp_path, random_images):
    image = random_images["smooth"]
    mask = np.zeros_like(image)
    mask[20:140, 30:170] = 1
    path = write_png(tmp_path / "image.png", image)
    mask_path = write_png(tmp_path / "mask.png", mask)
    table = tqcvtools.label(image, mask=mask).table()
    rows = tool.blobs_csv(path, "--mask", mask_path)
    assert_table_equals_tool(table, rows)


def test_report_equals_the_tools_and_leaves_border_measures_alone(tool, tmp_path, blobs_png):
    path = write_png(tmp_path / "grey.png", blobs_png)
    assert tool.run("blobs", path, "--report", tmp_path / "tool.txt").returncode == 0
    blobs = tqcvtools.label(blobs_png)
    blobs.report(tmp_path / "module.txt")
    assert (tmp_path / "module.txt").read_bytes() == (tmp_path / "tool.txt").read_bytes()
    # The report measured every blob's external perimeter without mask or borders; the set's
    # blobs still answer for the borders asked.
    on_borders = [b.extern_perimeter(x_border=True, y_border=True) for b in blobs]
    fresh = tqcvtools.label(blobs_png)
    assert on_borders == [b.extern_perimeter(x_border=True, y_border=True) for b in fresh]


# ---- Geometry of literal images ---------------------------------------------------------------

# Rows 1 and 3 from x = 1 to 5 and the pixels (1, 2), (5, 2): a ring around a three-pixel hole.
RING = [".......", ".#####.", ".#...#.", ".#####.", "......."]
STEPS = [(1, 0), (1, -1), (0, -1), (-1, -1), (-1, 0), (-1, 1), (0, 1), (1, 1)]


def walk(start, codes):
    points = [start]
    for c in codes:
        dx, dy = STEPS[c]
        points.append((points[-1][0] + dx, points[-1][1] + dy))
    return points


def test_ring_contours_chain_codes_and_box():
    (ring,) = tqcvtools.label(literal(RING))
    assert ring.start_point == (1, 1)
    assert list(ring.chain_code) == [6, 6, 0, 0, 0, 0, 2, 2, 4, 4, 4, 4, 6]
    assert ring.hole_chain_codes == [((2, 1), bytes([0, 0, 7, 5, 4, 4, 3, 1, 0]))]
    assert ring.box == (1, 1, 4, 2)
    assert (ring.min_x, ring.max_x, ring.diff_x) == (1, 5, 4)
    # The contour points are the walk along the chain codes (an independent decoding).
    assert [tuple(p) for p in ring.contour] == walk((1, 1), ring.chain_code)[:len(ring.contour)]
    ((start, codes),) = ring.hole_chain_codes
    (hole,) = ring.holes
    assert [tuple(p) for p in hole] == walk(start, codes)[:len(hole)]
    assert ring.contour.dtype == np.int32 and ring.contour.shape[1] == 2


def test_single_pixel_blob_is_its_one_point():
    # A blob of one pixel has no chain codes; its contour is its start pixel. (It used to have
    # no points and the box of zeros, which put every such blob at the image's corner.)
    image = literal(["...", ".#.", "..."])
    (dot,) = tqcvtools.label(image)
    assert dot.start_point == (1, 1)
    assert dot.chain_code == b""
    assert dot.contour.tolist() == [[1, 1]] and dot.hull.tolist() == [[1, 1]]
    assert dot.holes == [] and dot.hole_chain_codes == []
    assert dot.box == (1, 1, 0, 0)
    assert (dot.x_center, dot.y_center, dot.min_x_at_min_y) == (1, 1, 1)
    assert dot.mean(image) == 255 and dot.stddev(image) == 0
    assert (dot.area, dot.perimeter, dot.hull_area) == (0, 0, 0)
    assert dot.id == 1


def test_blob_properties_and_methods_cover_the_feature_table(blobs_png):
    blobs = tqcvtools.label(blobs_png)
    table = blobs.table()
    for row in tqcvtools.feature_table():
        name = row["name"]
        assert hasattr(tqcvtools.Blob, name), name
        if name in table:
            assert [getattr(b, name) for b in blobs] == list(table[name]), name
    grey_table = blobs.table(GREY, image=blobs_png)
    for name in GREY:
        assert [getattr(b, name)(blobs_png) for b in blobs] == list(grey_table[name])


def test_parameter_features_take_their_arguments(blobs_png):
    blobs = tqcvtools.label(blobs_png)
    b = blobs[1]
    area_moment = b.moment(p=0, q=0)
    assert area_moment == pytest.approx(b.area)
    cx = b.moment(p=1, q=0) / area_moment
    assert b.moment(1, 0) == b.moment(p=1, q=0)
    assert b.xy_inside(x=cx, y=b.moment(p=0, q=1) / area_moment) == 1.0
    assert b.xy_inside(x=-5.0, y=-5.0) == 0.0
    assert b.distance_from_point(x=b.x_center + 3, y=b.y_center + 4) == pytest.approx(5.0)
    table = blobs.table([tqcvtools.Feature("moment", p=1, q=0, column="m10"),
                         tqcvtools.Feature("distance_from_point", x=10, y=20)])
    assert list(table) == ["m10", "distance_from_point"]
    assert table["m10"][1] == b.moment(p=1, q=0)
    assert table["distance_from_point"][1] == b.distance_from_point(x=10, y=20)


def test_border_measures_answer_for_their_own_mask_and_flags():
    image = literal(["####....", "####....", "####....", "........", ".....###", ".....###"])
    mask = np.ones_like(image)
    mask[:, 3] = 0
    cases = [dict(), dict(x_border=True), dict(y_border=True), dict(x_border=True, y_border=True),
             dict(mask=mask)]
    blobs = tqcvtools.label(image)
    for name in ("extern_perimeter", "exterior", "extern_perimeter_ratio",
                 "extern_hull_perimeter_ratio"):
        measured = {}
        for args in cases:
            # Each from a set never measured before: the library's value for these arguments.
            fresh = [getattr(b, name)(**args) for b in tqcvtools.label(image)]
            # The same set asked again and again answers each time for the arguments given.
            assert [getattr(b, name)(**args) for b in blobs] == fresh, (name, args)
            column = blobs.table([tqcvtools.Feature(name, **args)])[name]
            assert list(column) == fresh
            measured[str(args)] = fresh
        if name == "extern_perimeter":
            assert measured[str(dict())] == [0.0, 0.0]
            assert measured[str(dict(x_border=True))][0] > 0
            assert measured[str(dict(mask=mask))][0] > 0


def test_touches_border_by_default_means_any_image_border(tool, tmp_path):
    # One pixel at the top-left corner, a bar on the right border, a dot inside.
    image = literal(["#.......", "........", "..#....#", ".......#", "........"])
    blobs = tqcvtools.label(image)
    assert [b.touches_border() for b in blobs] == [1, 0, 1]  # in labelling order
    assert [b.touches_border(x_border=False, y_border=False) for b in blobs] == [0, 0, 0]
    assert len(blobs.filter("touches_border", "==", 0)) == 1
    # The same blobs as the tool's --exclude-edges keeps, on noise with blobs on every border.
    grey = smooth_noise((120, 160), 3, 5)
    tqcvtools.save_image(tmp_path / "noise.png", grey)
    kept = tqcvtools.label(grey).filter("touches_border", "==", 0)
    rows = tool.blobs_csv(tmp_path / "noise.png", "--exclude-edges")
    assert [int(r["id"]) for r in rows] == [b.id for b in kept]
    assert 0 < len(kept) < len(tqcvtools.label(grey))


# ---- Filters and ranks against NumPy on the table ---------------------------------------------

CONDITIONS = [
    ("==", lambda v, lo, hi: v == lo), ("!=", lambda v, lo, hi: v != lo),
    (">", lambda v, lo, hi: v > lo), ("<", lambda v, lo, hi: v < lo),
    (">=", lambda v, lo, hi: v >= lo), ("<=", lambda v, lo, hi: v <= lo),
    ("inside", lambda v, lo, hi: (lo <= v) & (v <= hi)),
    ("outside", lambda v, lo, hi: (v < lo) | (v > hi)),
]


@pytest.mark.parametrize("condition, select", CONDITIONS, ids=[c[0] for c in CONDITIONS])
@pytest.mark.parametrize("include", [True, False])
def test_filter_selects_as_numpy_does(random_images, condition, select, include):
    blobs = tqcvtools.label(random_images["holes"])
    table = blobs.table(["id", "area", "x_center"])
    for feature in ("area", "x_center"):
        values = table[feature]
        # Limits that blobs have, so that each side of every condition keeps some blobs and
        # not all; for x_center a band of one value.
        ordered = np.sort(values)
        low, high = ordered[len(values) // 3], ordered[2 * len(values) // 3]
        if feature == "x_center":
            high = low
        ranged = condition in ("inside", "outside")
        chosen = select(values, low, high)
        assert 0 < chosen.sum() < len(values), (feature, low, high)
        if not include:
            chosen = ~chosen
        kept = blobs.filter(feature, condition, low, high if ranged else None, include)
        assert list(kept.table(["id"])["id"]) == list(table["id"][chosen])
        assert kept.shape == blobs.shape


def test_filter_by_grey_and_border_features(random_images):
    image = random_images["photo"]
    grey = np.tile(np.linspace(0, 255, image.shape[1]).astype(np.uint8), (image.shape[0], 1))
    blobs = tqcvtools.label(image)
    table = blobs.table(["id", "mean"], image=grey)
    kept = blobs.filter("mean", ">", 100, image=grey)
    assert list(kept.table(["id"])["id"]) == list(table["id"][table["mean"] > 100])
    borders = tqcvtools.Feature("exterior", x_border=True, y_border=True)
    exterior = blobs.table([borders])["exterior"]
    kept = blobs.filter(borders, "==", 1)
    assert list(kept.table(["id"])["id"]) == list(table["id"][exterior == 1])


def test_grey_measures_are_taken_on_the_pixels_passed_every_time():
    b = tqcvtools.label(np.full((4, 4), 255, np.uint8))[0]
    # Arrays freed and made again at one address, changed in place, or strided copies.
    assert [b.grey_max(np.full((4, 4), v, np.uint8)) for v in (10, 200)] == [10.0, 200.0]
    frame = np.zeros((4, 4), np.uint8)
    blobs = tqcvtools.label(np.full((4, 4), 255, np.uint8))
    sums = []
    for v in (3, 5, 9):
        frame[:] = v
        sums.append(blobs.table(["grey_sum", "grey_median"], image=frame)["grey_sum"][0])
    assert sums == [16 * 3, 16 * 5, 16 * 9]
    wide = np.zeros((4, 8), np.uint8)
    wide[:, ::2] = 7
    assert b.grey_min(wide[:, ::2]) == 7.0


def test_nth_is_the_first_blob_holding_that_rank(random_images):
    blobs = tqcvtools.label(random_images["smooth"])
    table = blobs.table(["id", "perimeter", "area"])
    for feature in ("perimeter", "area"):
        values = table[feature]
        ranked = np.sort(values)[::-1]
        for n in (0, 1, len(values) // 2, len(values) - 1, -1):
            first = int(np.flatnonzero(values == ranked[n])[0])
            assert blobs.nth(feature, n).id == table["id"][first]
    with pytest.raises(IndexError):
        blobs.nth("area", len(blobs))


# ---- Layouts: in place, strided views, copies --------------------------------------------------

def set_of(blobs):
    table = blobs.table()
    return {name: list(values) for name, values in table.items()}


def test_views_and_other_layouts_label_as_their_contiguous_copy():
    big = smooth_noise((300, 400), 3, 7)
    cases = {
        "window": big[37:251, 53:389],
        "column step": big[:, ::2],
        "row step": big[::3, :],
        "flipped": big[::-1, ::-1],
        "fortran": np.asfortranarray(big),
        "transposed": big.T,
        "read-only": np.frombuffer(big.tobytes(), np.uint8).reshape(big.shape),
    }
    for name, view in cases.items():
        assert set_of(tqcvtools.label(view)) == set_of(tqcvtools.label(view.copy())), name
    assert set_of(tqcvtools.label(big > 0)) == set_of(tqcvtools.label((big > 0).astype(np.uint8)))


def test_a_strided_window_is_read_in_place():
    big = np.zeros((3000, 3000), np.uint8)
    big[100:200, 100:300] = 255
    view = big[50:2950, 40:2960]
    tracemalloc.start()
    try:
        blobs = tqcvtools.label(view)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < view.size // 10  # a copy of the window would be 8.5 MB
    assert blobs[0].box == (60, 50, 199, 99)
    # A column step cannot be an image header: the pixels are copied, with the same result.
    assert tqcvtools.label(big[:, ::2])[0].box == (50, 100, 99, 99)


def test_threshold_equals_labelling_the_binary_image(blobs_png):
    for threshold in (0, 99.5, 100, 254, 255, -3):
        binary = ((blobs_png > threshold) * 255).astype(np.uint8)
        assert set_of(tqcvtools.label(blobs_png, threshold=threshold)) == \
            set_of(tqcvtools.label(binary)), threshold


def test_sequence_protocol_and_tables_in_dataframe_form(blobs_png):
    blobs = tqcvtools.label(blobs_png)
    assert len(list(blobs)) == len(blobs) == 12
    assert [b.id for b in blobs[2:6]] == [b.id for b in list(blobs)[2:6]]
    assert blobs[-1].id == blobs[len(blobs) - 1].id
    with pytest.raises(IndexError):
        blobs[12]
    table = blobs.table()
    assert all(v.shape == (12,) for v in table.values())
    # Counts, identifiers, box coordinates and flags are integers, the rest doubles.
    whole = {f["name"] for f in tqcvtools.feature_table() if f["integer"]}
    assert {"id", "pixel_count", "hole_count", "euler_number", "min_x", "max_y"} <= whole
    assert {k for k, v in table.items() if v.dtype == np.int64} == whole & set(table)
    assert all(v.dtype == np.float64 for k, v in table.items() if k not in whole)
    empty = tqcvtools.label(np.zeros((5, 5), np.uint8))
    assert len(empty) == 0 and all(v.shape == (0,) for v in empty.table().values())
    pandas = pytest.importorskip("pandas")  # a skip that says so, never a silent pass
    frame = pandas.DataFrame(blobs.table(image=blobs_png))
    assert frame.shape == (12, len(PLAIN) + len(GREY))
