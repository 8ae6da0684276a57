# The calibration functions from NumPy: results equal to the C++ library's on rendered boards
# (calib_reference), to OpenCV's where OpenCV is the method, accuracy against the true corners
# and camera, the camera file's round trip and errors, bad arguments, and threads.
import json
import math
import os
import pathlib
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import tqcvtools
from conftest import holds_the_gil, ticks_while

PER_CORNER = ("quality", "symmetry", "residual", "covariance", "iterations", "converged",
              "located", "ok")


@pytest.fixture(scope="session")
def reference(tmp_path_factory):
    """The rendered views, their true corners and the C++ library's results on them."""
    exe = os.environ.get("TQCV_CALIB_REFERENCE")
    if not exe or not os.path.exists(exe):
        pytest.skip("calib_reference is not built here (it is built with the Python tests)")
    folder = tmp_path_factory.mktemp("reference")
    done = subprocess.run([exe, str(folder)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    ref = json.loads((folder / "reference.json").read_text())
    ref["folder"] = folder
    ref["pattern"] = tuple(ref["pattern"])
    ref["size"] = tuple(ref["camera"]["size"])
    for view in ref["views"]:
        view["pixels"] = tqcvtools.load_image(folder / view["image"])
        assert view["pixels"].shape == ref["size"][::-1] and view["pixels"].dtype == np.uint8
    return ref


def detect_kwargs(settings):
    return {k: settings[k] for k in ("method", "win", "smoothing", "max_iter", "tolerance",
                                     "epsilon")}


def assert_fits_equal(result, fits):
    """The per-corner arrays of a RefinedCorners or BoardDetection equal the library's fits."""
    expected = {
        "quality": [f["quality"] for f in fits],
        "symmetry": [f["symmetry"] for f in fits],
        "residual": [f["residual"] for f in fits],
        "covariance": [f["covariance"] for f in fits],
        "iterations": [f["iterations"] for f in fits],
        "converged": [f["converged"] for f in fits],
        "located": [f["located"] for f in fits],
        "ok": [f["ok"] for f in fits],
    }
    for name in PER_CORNER:
        values = getattr(result, name)
        assert values.shape[0] == len(fits), name
        np.testing.assert_array_equal(values, np.array(expected[name]).reshape(values.shape),
                                      err_msg=name)


def assert_fit_equal(fit, expected):
    assert fit.point == tuple(expected["point"])
    assert (fit.x, fit.y) == fit.point
    for name in ("quality", "symmetry", "residual", "iterations", "converged", "located", "ok"):
        assert getattr(fit, name) == expected[name], name
    np.testing.assert_array_equal(fit.covariance, expected["covariance"])


def full_views(reference):
    return [v for v in reference["views"] if "lists" in v and v["lists"]]


# ---- Equal to the C++ library ------------------------------------------------------------

def test_board_detection_equals_the_library(reference):
    cases = 0
    for view in reference["views"]:
        for expected in view["detections"]:
            d = tqcvtools.detect_board(view["pixels"], reference["pattern"],
                                       **detect_kwargs(expected["settings"]))
            assert d.found == expected["found"]
            assert (d.win, d.unrefined, len(d)) == (expected["win"], expected["unrefined"],
                                                    len(expected["corners"]))
            assert d.corners.dtype == np.float32 and d.corners.shape == (35, 2)
            np.testing.assert_array_equal(d.corners, np.float32(expected["corners"]))
            assert_fits_equal(d, expected["fits"])
            cases += 1
    assert cases == 6 + 2 * 6  # the default on every view, every case on two
    assert all(d["found"] for v in reference["views"] for d in v["detections"])


def test_corner_lists_equal_the_library(reference):
    for view in full_views(reference):
        starts = np.array(view["symmetric"][0]["starts"])
        given = starts.copy()
        for expected in view["lists"]:
            r = tqcvtools.refine_board_corners(view["pixels"], starts,
                                               **detect_kwargs(expected["settings"]))
            assert (r.method, r.win) == (expected["settings"]["method"],
                                         expected["settings"]["win"])
            np.testing.assert_array_equal(r.corners, np.float32(expected["corners"]))
            assert_fits_equal(r, expected["fits"])
        np.testing.assert_array_equal(starts, given)  # the caller's array is left alone


def as_dtype(pixels, dtype):
    return pixels.astype(np.uint16) * 257 if dtype == "uint16" else pixels.astype(dtype)


def test_symmetric_fits_equal_the_library(reference):
    for view in full_views(reference):
        for case in view["symmetric"]:
            s = case["settings"]
            image = as_dtype(view["pixels"], s["dtype"])
            for start, truth, refined, measured in zip(case["starts"], view["truth"],
                                                       case["refined"], case["measured"]):
                fit = tqcvtools.refine_symmetric(image, start, radius=s["radius"],
                                                 smoothing=s["smoothing"], max_iter=s["max_iter"],
                                                 tolerance=s["tolerance"],
                                                 max_shift=s["max_shift"])
                assert_fit_equal(fit, refined)
                fit = tqcvtools.measure_symmetric(image, truth, radius=s["radius"],
                                                  smoothing=s["smoothing"])
                assert_fit_equal(fit, measured)


def detected_views(reference):
    return [tqcvtools.detect_board(v["pixels"], reference["pattern"]).corners
            for v in reference["views"]]


def test_calibration_equals_the_library(reference):
    views = detected_views(reference)
    for expected in reference["calibrations"]:
        c = tqcvtools.calibrate(views, reference["pattern"], reference["square"],
                                reference["size"], flags=expected["flags"])
        assert (c.image_size, c.pattern, c.square, c.flags) == (
            reference["size"], reference["pattern"], reference["square"], expected["flags"])
        assert c.rms == expected["rms"]
        for name in ("camera_matrix", "distortion", "per_view_errors", "intrinsics_std",
                     "rotations", "translations"):
            np.testing.assert_array_equal(getattr(c, name), expected[name], err_msg=name)
        assert c.reprojected.dtype == np.float32 and c.reprojected.shape == (6, 35, 2)
        np.testing.assert_array_equal(c.reprojected, np.float32(expected["reprojected"]))
    # One (views, n, 2) array serves as well as a list of views.
    as_array = tqcvtools.calibrate(np.array(views), reference["pattern"], reference["square"],
                                   reference["size"], flags=expected["flags"])
    assert as_array.rms == c.rms
    np.testing.assert_array_equal(as_array.camera_matrix, c.camera_matrix)
    # The file the C++ library wrote reads back as this calibration.
    written = tqcvtools.read_calibration(reference["folder"] / "camera.yml")
    c = tqcvtools.calibrate(views, reference["pattern"], reference["square"], reference["size"])
    assert_same_camera(written, c)


# ---- Equal to OpenCV where OpenCV is the method -------------------------------------------

def test_opencv_method_equals_cv2(reference):
    import cv2
    criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_COUNT, 30, 0.001)
    compared = 0
    for view in reference["views"]:
        d = tqcvtools.detect_board(view["pixels"], reference["pattern"], method="opencv")
        found, corners = cv2.findChessboardCorners(
            view["pixels"], reference["pattern"],
            flags=cv2.CALIB_CB_ADAPTIVE_THRESH | cv2.CALIB_CB_NORMALIZE_IMAGE)
        assert found and d.found
        assert d.win == tqcvtools.board_window(corners.reshape(-1, 2), reference["pattern"],
                                               reference["size"])
        refined = cv2.cornerSubPix(view["pixels"], corners.copy(), (d.win // 2, d.win // 2),
                                   (-1, -1), criteria).reshape(-1, 2)
        np.testing.assert_array_equal(d.corners[d.ok], refined[d.ok])
        compared += d.ok.sum()
    assert compared == 6 * 35


def test_calibration_equals_cv2(reference):
    import cv2
    views = detected_views(reference)
    objects = [tqcvtools.board_points(reference["pattern"], reference["square"])] * len(views)
    criteria = (cv2.TERM_CRITERIA_COUNT + cv2.TERM_CRITERIA_EPS, 30, np.finfo(float).eps)
    rms, matrix, distortion, rvecs, tvecs, std, _, per_view = cv2.calibrateCameraExtended(
        objects, [v.reshape(-1, 1, 2) for v in views], reference["size"], None, None,
        criteria=criteria)
    c = tqcvtools.calibrate(views, reference["pattern"], reference["square"], reference["size"])
    assert c.rms == rms
    np.testing.assert_array_equal(c.camera_matrix, matrix)
    np.testing.assert_array_equal(c.distortion, distortion.ravel())
    np.testing.assert_array_equal(c.rotations, np.hstack(rvecs).T)
    np.testing.assert_array_equal(c.translations, np.hstack(tvecs).T)
    np.testing.assert_array_equal(c.intrinsics_std, std.ravel())
    np.testing.assert_array_equal(c.per_view_errors, per_view.ravel())
    for k, view in enumerate(views):
        projected, _ = cv2.projectPoints(objects[k], rvecs[k], tvecs[k], matrix, distortion)
        np.testing.assert_array_equal(c.reprojected[k], projected.reshape(-1, 2))


def test_held_out_errors_equal_cv2_leaving_each_view_out(reference):
    import cv2
    views = detected_views(reference)
    overall, per_view = tqcvtools.held_out_errors(views, reference["pattern"],
                                                  reference["square"], reference["size"])
    assert per_view.dtype == np.float64 and per_view.shape == (len(views),)
    board = tqcvtools.board_points(reference["pattern"], reference["square"])
    criteria = (cv2.TERM_CRITERIA_COUNT + cv2.TERM_CRITERIA_EPS, 30, np.finfo(float).eps)
    squares = []
    for k in range(len(views)):
        others = [v.reshape(-1, 1, 2) for i, v in enumerate(views) if i != k]
        _, matrix, distortion, _, _ = cv2.calibrateCamera(
            [board] * len(others), others, reference["size"], None, None, criteria=criteria)
        _, rvec, tvec = cv2.solvePnP(board, views[k], matrix, distortion)
        projected, _ = cv2.projectPoints(board, rvec, tvec, matrix, distortion)
        # Corners and projections are float32, as OpenCV gives them: equal to their precision.
        squares.append(np.sum((views[k] - projected.reshape(-1, 2)) ** 2, axis=1))
        assert per_view[k] == pytest.approx(np.sqrt(squares[-1].mean()), rel=1e-6)
    assert overall == pytest.approx(np.sqrt(np.concatenate(squares).mean()), rel=1e-6)
    with pytest.raises(tqcvtools.CalibrationError, match="without view 0"):
        tqcvtools.held_out_errors(views[:3], reference["pattern"], reference["square"],
                                  reference["size"])


def test_board_points_are_the_grid():
    points = tqcvtools.board_points((4, 3), 12.5)
    assert points.dtype == np.float32 and points.shape == (12, 3)
    j, i = np.mgrid[0:3, 0:4]
    np.testing.assert_array_equal(points, np.stack([i.ravel() * 12.5, j.ravel() * 12.5,
                                                    np.zeros(12)], axis=1))


# ---- Accuracy ------------------------------------------------------------------------------

def test_detected_corners_and_camera_are_accurate(reference):
    errors = {}
    for method in ("symmetric", "opencv"):
        for view in reference["views"]:
            d = tqcvtools.detect_board(view["pixels"], reference["pattern"], method=method)
            assert d.found and d.ok.all() and d.unrefined == 0
            errors.setdefault(method, []).append(
                np.hypot(*(d.corners - np.array(view["truth"])).T))
    symmetric, opencv = np.concatenate(errors["symmetric"]), np.concatenate(errors["opencv"])
    # Loose bounds (0.021 px at most and 0.009 px RMS measured): every corner within a twentieth
    # of a pixel, and closer than OpenCV's.
    assert symmetric.max() < 0.05, symmetric.max()
    assert np.sqrt(np.mean(symmetric ** 2)) < np.sqrt(np.mean(opencv ** 2))

    c = tqcvtools.calibrate(detected_views(reference), reference["pattern"],
                            reference["square"], reference["size"])
    truth = np.array(reference["camera"]["matrix"])
    assert c.rms < 0.05
    np.testing.assert_allclose(c.camera_matrix, truth, atol=1.0)
    assert abs(c.distortion[0] - reference["camera"]["distortion"][0]) < 0.02
    # Each view's error is the RMS of its residuals.
    residuals = np.array(detected_views(reference)) - c.reprojected
    np.testing.assert_allclose(c.per_view_errors,
                               np.sqrt((residuals ** 2).sum(axis=2).mean(axis=1)), atol=1e-4)


def render_crossing(size, cx, cy, angle, blur=1.0, dark=30.0, light=220.0, supersample=8):
    """A crossing of two straight edges through (cx, cy), turned by angle, each pixel the mean
    of supersample^2 samples over its area, then blurred like a lens."""
    import cv2
    s = supersample
    offsets = (np.arange(s) + 0.5) / s - 0.5
    coords = (np.arange(size)[:, None] + offsets[None, :]).ravel()
    yy, xx = np.meshgrid(coords, coords, indexing="ij")
    u = (xx - cx) * np.cos(angle) + (yy - cy) * np.sin(angle)
    v = -(xx - cx) * np.sin(angle) + (yy - cy) * np.cos(angle)
    fine = np.where((u > 0) ^ (v > 0), light, dark)
    pixels = fine.reshape(size, s, size, s).mean(axis=(1, 3))
    return np.round(cv2.GaussianBlur(pixels, (0, 0), blur)).astype(np.uint8)


CROSSINGS = [(30.37, 29.81, 0.3), (31.5, 30.5, 0.0), (29.12, 30.64, -0.6), (30.9, 29.05, 1.1)]


@pytest.mark.parametrize("cx, cy, angle", CROSSINGS)
def test_crossings_rendered_here_are_found_where_drawn(cx, cy, angle):
    image = render_crossing(61, cx, cy, angle)
    fit = tqcvtools.refine_symmetric(image, (round(cx), round(cy)))
    assert fit.ok and fit.converged
    assert math.hypot(fit.x - cx, fit.y - cy) < 0.02, fit
    assert fit.quality > tqcvtools.MIN_CORNER_QUALITY
    assert np.all(np.linalg.eigvalsh(fit.covariance) > 0)
    # A window of a larger image, read in place, and a Fortran-ordered copy give the same.
    big = np.zeros((100, 120), np.uint8)
    big[20:81, 30:91] = image
    window = tqcvtools.refine_symmetric(big[20:81, 30:91], (round(cx), round(cy)))
    fortran = tqcvtools.refine_symmetric(np.asfortranarray(image), (round(cx), round(cy)))
    assert window.point == fortran.point == fit.point
    # The whole list: the locator first, then the same refinement.
    r = tqcvtools.refine_board_corners(image, [[round(cx), round(cy)]], win=11)
    assert r.ok[0] and np.hypot(*(r.corners[0] - (cx, cy))) < 0.02


def test_quality_tells_crossings_from_other_points():
    image = render_crossing(61, 30.37, 29.81, 0.3)
    crossing = tqcvtools.measure_symmetric(image, (30.37, 29.81))
    # Inside one field (flat) and on one edge, far from the crossing.
    flat = tqcvtools.measure_symmetric(image, (10.0, 10.0))
    edge = tqcvtools.measure_symmetric(image, (30.37 + 15 * math.cos(0.3),
                                               29.81 + 15 * math.sin(0.3)))
    assert crossing.ok and flat.ok and edge.ok
    assert crossing.quality > 0.95
    assert flat.quality < tqcvtools.MIN_CORNER_QUALITY and edge.quality < 0
    # The radius for a whole patch given to the locator.
    assert [tqcvtools.patch_radius(s) for s in ((121, 121), (60, 200), (7, 9))] == [20, 10, 2]


def test_failures_are_reported_in_the_result(reference):
    flat = np.full((40, 40), 128, np.uint8)
    fit = tqcvtools.refine_symmetric(flat, (20, 20))
    assert not fit.ok and fit.point == (20.0, 20.0)
    # A crossing farther from the start than max_shift.
    crossing = render_crossing(61, 30.4, 29.8, 0.3)
    assert tqcvtools.refine_symmetric(crossing, (31.2, 29.0)).ok
    assert not tqcvtools.refine_symmetric(crossing, (31.2, 29.0), max_shift=0.5).ok
    # No room for a patch at the border.
    assert not tqcvtools.refine_symmetric(crossing, (1, 1)).ok
    assert not tqcvtools.measure_symmetric(flat, (0, 39)).ok
    # A corner list on a flat image: every corner keeps its place, not refined.
    r = tqcvtools.refine_board_corners(flat, [[20.25, 19.5], [10, 30]])
    np.testing.assert_array_equal(r.corners, [[20.25, 19.5], [10, 30]])
    assert not r.ok.any() and r.covariance.shape == (2, 2, 2)
    # No board, or not this board: not found, and no corners.
    clutter = tqcvtools.load_image(reference["folder"] / "clutter.png")
    view = reference["views"][0]["pixels"]
    for image, pattern in ((clutter, (7, 5)), (view, (8, 5)), (view, (7, 6))):
        d = tqcvtools.detect_board(image, pattern)
        assert not d.found and len(d) == 0 and d.corners.shape == (0, 2)
        assert d.quality.shape == (0,) and d.covariance.shape == (0, 2, 2)


def test_colour_images_and_method_names(reference):
    grey = reference["views"][0]["pixels"]
    d = tqcvtools.detect_board(grey, reference["pattern"])
    for image in (np.dstack([grey] * 3), np.dstack([grey] * 3 + [np.full_like(grey, 255)]),
                  grey[:, :, None]):
        np.testing.assert_array_equal(
            tqcvtools.detect_board(image, reference["pattern"]).corners, d.corners)
    # Names as corner_methods() gives them, letter case ignored; 'symmetric' is the default.
    assert list(tqcvtools.corner_methods()) == ["symmetric", "locator", "opencv", "legacy"]
    again = tqcvtools.detect_board(grey, list(reference["pattern"]), method="Symmetric")
    np.testing.assert_array_equal(again.corners, d.corners)
    assert repr(d) == "BoardDetection(found=True, 35 corners, unrefined=0, win=%d)" % d.win


# ---- The camera file -----------------------------------------------------------------------

def assert_same_camera(read, written):
    """What the file keeps of a calibration is read back exactly."""
    for name in ("image_size", "pattern", "square", "flags", "rms"):
        assert getattr(read, name) == getattr(written, name), name
    for name in ("camera_matrix", "distortion", "per_view_errors", "rotations", "translations"):
        np.testing.assert_array_equal(getattr(read, name), getattr(written, name), err_msg=name)
    np.testing.assert_array_equal(read.intrinsics_std, written.intrinsics_std)
    assert read.uncertainty == written.uncertainty
    # The reprojected corners are not kept.
    assert read.reprojected.shape == (0,) + written.reprojected.shape[1:]


@pytest.fixture(scope="module")
def calibration(reference):
    return tqcvtools.calibrate(detected_views(reference), reference["pattern"],
                               reference["square"], reference["size"])


@pytest.mark.parametrize("name, as_path", [("camera.yml", str), ("camera ä.xml", pathlib.Path),
                                           ("kamera-ü.json", os.fsencode),
                                           ("camera.yaml", pathlib.Path)])
def test_camera_file_round_trip(tmp_path, calibration, name, as_path):
    import cv2
    path = tmp_path / name
    tqcvtools.write_calibration(as_path(path), calibration)
    assert os.listdir(tmp_path) == [name]  # no temporary left beside it
    assert_same_camera(tqcvtools.read_calibration(as_path(path)), calibration)
    # The format follows the name, and OpenCV reads the same camera.
    text = path.read_text(encoding="utf-8")
    assert text.startswith({".xml": "<?xml", ".json": "{"}.get(path.suffix, "%YAML"))
    storage = cv2.FileStorage(str(path), cv2.FILE_STORAGE_READ)
    np.testing.assert_array_equal(storage.getNode("camera_matrix").mat(), calibration.camera_matrix)
    storage.release()


def test_projection_uncertainty(tmp_path, calibration):
    import cv2
    w, h = calibration.image_size
    summary = calibration.uncertainty
    corners = [(0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)]
    sd = tqcvtools.projection_uncertainty(calibration, [((w - 1) / 2, (h - 1) / 2)] + corners)
    assert sd.dtype == np.float64 and sd.shape == (5,)
    # calibrate's summary is the same computation at infinity, at the centre and the corners.
    assert summary["distance"] == 0
    np.testing.assert_array_equal(
        sd, [summary[k] for k in ("centre", "top_left", "top_right", "bottom_left", "bottom_right")])
    # Beyond the boards the projection is fixed less well than among them.
    assert 0 < sd[0] < np.nanmin(sd[1:])
    near = tqcvtools.projection_uncertainty(calibration, [((w - 1) / 2, (h - 1) / 2)], distance=500)
    assert np.isfinite(near[0]) and near[0] != sd[0]
    # The poses come back from the file, and with them the uncertainty.
    path = tmp_path / "camera.yml"
    tqcvtools.write_calibration(path, calibration)
    np.testing.assert_array_equal(
        tqcvtools.projection_uncertainty(tqcvtools.read_calibration(path), [(w / 3, h / 3)]),
        tqcvtools.projection_uncertainty(calibration, [(w / 3, h / 3)]))
    # Refusals: no poses to propagate through, a negative distance, pixels that are not points.
    bare = tmp_path / "bare.yml"
    storage = cv2.FileStorage(str(bare), cv2.FILE_STORAGE_WRITE)
    storage.write("image_width", w)
    storage.write("image_height", h)
    storage.write("camera_matrix", calibration.camera_matrix)
    storage.write("distortion_coefficients", calibration.distortion)
    storage.release()
    with pytest.raises(tqcvtools.CalibrationError, match="no board poses"):
        tqcvtools.projection_uncertainty(tqcvtools.read_calibration(bare), [(1, 1)])
    with pytest.raises(tqcvtools.CalibrationError, match="distance"):
        tqcvtools.projection_uncertainty(calibration, [(1, 1)], distance=-1)
    with pytest.raises(ValueError, match="pixels"):
        tqcvtools.projection_uncertainty(calibration, [(1, float("nan"))])


def test_residual_uncertainty_against_numpy(reference):
    """The residuals in units of the covariances, and the model error that makes them fit,
    recomputed with numpy from the calibration's reprojected corners."""
    found = [tqcvtools.detect_board(v["pixels"], reference["pattern"]) for v in reference["views"]]
    rng = np.random.default_rng(4)
    for extra in (0.0, 0.05):  # corner noise the covariances do not hold
        views = [np.float32(f.corners + rng.normal(0, extra, f.corners.shape)) for f in found]
        covariances = [f.covariance for f in found]
        c = tqcvtools.calibrate(views, reference["pattern"], reference["square"], reference["size"])
        r = tqcvtools.residual_uncertainty(c, views, covariances)
        residuals = np.concatenate([np.float32(v) - c.reprojected[k] for k, v in enumerate(views)])
        cov = np.concatenate(covariances)
        dof = 2 * len(residuals) - (9 + 6 * len(views))

        def squares(s2):
            inverse = np.linalg.inv(cov + s2 * np.eye(2))
            return np.einsum("ni,nij,nj->", residuals, inverse, residuals)

        assert r["corners"] == len(residuals)
        assert r["normalised_rms"] == pytest.approx(np.sqrt(squares(0) / dof), rel=1e-9)
        if r["model_error"] > 0:
            assert squares(r["model_error"] ** 2) == pytest.approx(dof, rel=1e-6)
        else:
            assert squares(0) <= dof
        if extra:
            assert r["model_error"] == pytest.approx(extra, rel=0.25)
            assert 0.8 < r["within_2_sigma"] < 0.93
    with pytest.raises(tqcvtools.CalibrationError, match="covariances"):
        tqcvtools.residual_uncertainty(c, views, covariances[:-1])
    with pytest.raises(ValueError, match=r"covariances\[0\]: expected an array of shape"):
        tqcvtools.residual_uncertainty(c, views, [np.zeros((3, 2))] + covariances[1:])


def test_camera_file_errors(tmp_path, calibration):
    existing = tmp_path / "camera.yml"
    existing.write_text("old contents\n")
    # A file is replaced whole.
    tqcvtools.write_calibration(existing, calibration)
    assert_same_camera(tqcvtools.read_calibration(existing), calibration)
    # Writing where no file can be: an OSError naming it, and nothing left behind.
    missing = tmp_path / "no such folder" / "camera.yml"
    with pytest.raises(FileNotFoundError, match="no such folder"):
        tqcvtools.write_calibration(missing, calibration)
    with pytest.raises(IsADirectoryError, match=re.escape(str(tmp_path))):
        tqcvtools.write_calibration(tmp_path, calibration)
    assert sorted(os.listdir(tmp_path)) == ["camera.yml"]
    # Reading what is not there, not a file, or not a camera.
    (tmp_path / "other.yml").write_text("%YAML:1.0\n---\nimage_width: 640\n")
    (tmp_path / "image.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(64))
    for path, error, message in ((tmp_path / "gone.yml", FileNotFoundError, "gone.yml"),
                                 (tmp_path, IsADirectoryError, "is a directory"),
                                 (tmp_path / "other.yml", ValueError, "lacks camera_matrix"),
                                 (tmp_path / "image.png", ValueError, "image.png")):
        with pytest.raises(error, match=message):
            tqcvtools.read_calibration(path)
    # Hostile text is refused in words, never by a crash, a hang or a C++ exception's name.
    hostile = tmp_path / "hostile.yml"
    for text, message in ((b"a: " + b"[" * 50000, "nested deeper than 64 levels"),
                          (b"%YAML:1.0\n---AML:1.0\n-!--\nimage_width:]- \x9d ", "not UTF-8"),
                          (b"a: {b: 1, :x [1]}", "expected ':' after the key ':x'"),
                          (b"image_width: abc\nimage_height: 1\ncamera_matrix: [1]\n"
                           b"distortion_coefficients: [0, 0, 0, 0]\n",
                           "image_width is 'abc', not a whole number")):
        hostile.write_bytes(text)
        with pytest.raises(ValueError, match=re.escape(message)):
            tqcvtools.read_calibration(hostile)


# ---- Bad arguments -------------------------------------------------------------------------

IMAGE = render_crossing(41, 20.3, 19.8, 0.3)
VIEW = np.zeros((6, 2))  # the corners of a 3 x 2 board
VIEW[:, 0], VIEW[:, 1] = np.tile([10, 20, 30], 2), np.repeat([10, 20], 3)


def calibrate(views=(VIEW, VIEW + 1), pattern=(3, 2), square=10.0, size=(64, 48), **kwargs):
    return tqcvtools.calibrate(views, pattern, square, size, **kwargs)


CASES = [
    # images
    ("symmetric None", lambda: tqcvtools.refine_symmetric(None, (20, 20)), TypeError,
     "image: expected a uint8, uint16 or float32 NumPy array.*got None"),
    ("symmetric list", lambda: tqcvtools.refine_symmetric([[1, 2]], (0, 0)), TypeError,
     "got list"),
    ("symmetric int32", lambda: tqcvtools.measure_symmetric(IMAGE.astype(np.int32), (20, 20)),
     TypeError, "got dtype int32"),
    ("symmetric float64", lambda: tqcvtools.refine_symmetric(IMAGE.astype(float), (20, 20)),
     TypeError, "got dtype float64"),
    ("symmetric big-endian", lambda: tqcvtools.refine_symmetric(IMAGE.astype(">u2"), (20, 20)),
     TypeError, "dtype"),
    ("symmetric colour", lambda: tqcvtools.refine_symmetric(np.dstack([IMAGE] * 3), (20, 20)),
     ValueError, r"shape \(41, 41, 3\)"),
    ("symmetric empty", lambda: tqcvtools.refine_symmetric(IMAGE[:0], (0, 0)), ValueError,
     "empty"),
    ("board None", lambda: tqcvtools.detect_board(None, (7, 5)), TypeError, "image.*got None"),
    ("board float", lambda: tqcvtools.detect_board(IMAGE.astype(np.float32), (7, 5)), TypeError,
     "got dtype float32"),
    ("board 4-D", lambda: tqcvtools.detect_board(np.zeros((4, 4, 3, 1), np.uint8), (7, 5)),
     ValueError, "shape"),
    ("board empty", lambda: tqcvtools.detect_board(np.zeros((0, 9), np.uint8), (7, 5)),
     ValueError, "empty"),
    ("list 2 channels", lambda: tqcvtools.refine_board_corners(np.zeros((40, 40, 2), np.uint8),
                                                               [[1, 1]]), ValueError, "image"),
    # points
    ("start None", lambda: tqcvtools.refine_symmetric(IMAGE, None), TypeError,
     r"start: expected a pair of numbers \(x, y\), got None"),
    ("start text", lambda: tqcvtools.refine_symmetric(IMAGE, ("a", "b")), TypeError, "start"),
    ("start three", lambda: tqcvtools.refine_symmetric(IMAGE, (1, 2, 3)), ValueError,
     r"start: expected a pair.*shape \(3,\)"),
    ("start nan", lambda: tqcvtools.refine_symmetric(IMAGE, (math.nan, 3)), ValueError,
     r"start: \(nan, 3.0\) is not finite"),
    ("point inf", lambda: tqcvtools.measure_symmetric(IMAGE, (3, -math.inf)), ValueError,
     "point: .* is not finite"),
    ("start outside", lambda: tqcvtools.refine_symmetric(IMAGE, (40.5, 3)), ValueError,
     r"lies outside the image of shape \(41, 41\)"),
    ("corners None", lambda: tqcvtools.refine_board_corners(IMAGE, None), TypeError, "corners"),
    ("corners 1-D", lambda: tqcvtools.refine_board_corners(IMAGE, [1.0, 2.0]), ValueError,
     r"shape \(n, 2\)"),
    ("corners empty", lambda: tqcvtools.refine_board_corners(IMAGE, np.zeros((0, 2))),
     ValueError, "n >= 1"),
    ("corner nan", lambda: tqcvtools.refine_board_corners(IMAGE, [[20, 20], [math.nan, 1]]),
     ValueError, "corners: corner 1 is not finite"),
    ("corner outside", lambda: tqcvtools.refine_board_corners(IMAGE, [[20, 20], [-0.5, 1]]),
     ValueError, "corners: corner 1 .* lies outside"),
    # settings
    ("method unknown", lambda: tqcvtools.refine_board_corners(IMAGE, [[20, 20]], method="fast"),
     ValueError, "method: expected one of 'symmetric', 'locator', 'opencv', 'legacy', got 'fast'"),
    ("method None", lambda: tqcvtools.detect_board(IMAGE, (7, 5), method=None), TypeError,
     "method: expected a str"),
    ("win too small", lambda: tqcvtools.refine_board_corners(IMAGE, [[20, 20]], win=1),
     ValueError, "win: the corner refinement needs"),
    ("win too large", lambda: tqcvtools.detect_board(IMAGE, (7, 5), win=41), ValueError, "win"),
    ("win negative", lambda: tqcvtools.detect_board(IMAGE, (7, 5), win=-3), ValueError, "win"),
    ("smoothing", lambda: tqcvtools.refine_symmetric(IMAGE, (20, 20), smoothing=0.5), ValueError,
     "smoothing: expected 0.7 to 10"),
    ("smoothing nan", lambda: tqcvtools.detect_board(IMAGE, (7, 5), smoothing=math.nan),
     ValueError, "smoothing"),
    ("radius", lambda: tqcvtools.measure_symmetric(IMAGE, (20, 20), radius=1), ValueError,
     "radius: expected at least 2"),
    ("max_iter", lambda: tqcvtools.refine_symmetric(IMAGE, (20, 20), max_iter=0), ValueError,
     "max_iter"),
    ("tolerance", lambda: tqcvtools.refine_board_corners(IMAGE, [[20, 20]], tolerance=0),
     ValueError, "tolerance"),
    ("epsilon", lambda: tqcvtools.detect_board(IMAGE, (7, 5), epsilon=-1), ValueError, "epsilon"),
    ("max_shift", lambda: tqcvtools.refine_symmetric(IMAGE, (20, 20), max_shift=math.inf),
     ValueError, "max_shift"),
    ("find_flags", lambda: tqcvtools.detect_board(IMAGE, (7, 5), find_flags=-1), ValueError,
     "find_flags"),
    # board sizes
    ("pattern 1 x 5", lambda: tqcvtools.board_points((1, 5), 1.0), ValueError,
     r"pattern: expected \(cols, rows\).*each at least 2.*got \(1, 5\)"),
    # OpenCV's detector finds no board of fewer than 3 corners a side.
    ("pattern 2 x 2 detected", lambda: tqcvtools.detect_board(IMAGE, (2, 2)), ValueError,
     r"each at least 3 .*got \(2, 2\)"),
    ("pattern negative", lambda: tqcvtools.board_points((-3, 4), 1.0), ValueError, "pattern"),
    ("pattern huge", lambda: tqcvtools.board_points((100000, 100000), 1.0), ValueError,
     "at most 1000000 corners"),
    ("pattern one number", lambda: tqcvtools.detect_board(IMAGE, 7), TypeError, "pattern"),
    ("pattern three", lambda: tqcvtools.detect_board(IMAGE, (7, 5, 1)), TypeError, "pattern"),
    ("pattern text", lambda: tqcvtools.detect_board(IMAGE, "75"), TypeError, "got str"),
    ("pattern floats", lambda: tqcvtools.board_points((7.0, 5.0), 1.0), TypeError, "pattern"),
    ("pattern None", lambda: calibrate(pattern=None), TypeError, "pattern.*got None"),
    # calibration
    ("views None", lambda: calibrate(views=None), TypeError, "views: expected a sequence"),
    ("views number", lambda: calibrate(views=3), TypeError, "got int"),
    ("views empty", lambda: calibrate(views=[]), ValueError, "no views"),
    ("view wrong count", lambda: calibrate(views=[VIEW, VIEW[:5]]), ValueError,
     "view 1 has 5 corners, the 3x2 board 6"),
    ("view nan", lambda: calibrate(views=[VIEW, np.where(VIEW == 20, math.nan, VIEW)]),
     ValueError, r"views\[1\]: corner 1 is not finite"),
    ("view text", lambda: calibrate(views=[VIEW, "corners"]), TypeError, r"views\[1\]"),
    ("square zero", lambda: calibrate(square=0), ValueError, "square: expected a finite side"),
    ("square nan", lambda: tqcvtools.board_points((3, 2), math.nan), ValueError, "square"),
    ("image_size", lambda: calibrate(size=(0, 48)), ValueError,
     r"image_size: expected \(width, height\)"),
    ("image_size shape", lambda: calibrate(size=(48, 64, 3)), TypeError, "image_size"),
    ("calib flags", lambda: calibrate(flags=-2), ValueError, "flags"),
    # files
    ("write None", lambda: tqcvtools.write_calibration("c.yml", None), TypeError,
     "calibration: expected a tqcvtools.Calibration.*got None"),
    ("write dict", lambda: tqcvtools.write_calibration("c.yml", {"rms": 1}), TypeError,
     "got dict"),
    ("path None", lambda: tqcvtools.read_calibration(None), TypeError, "path"),
    ("path empty", lambda: tqcvtools.read_calibration(""), ValueError, "empty"),
]


@pytest.mark.parametrize("call, error, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_arguments_raise_with_clear_messages(call, error, message):
    with pytest.raises(error, match=message):
        call()


def square_views(reference, count=6):
    """Views of the board square to the camera, as cv2.projectPoints draws them, with noise."""
    import cv2
    rng = np.random.default_rng(3)
    c = tqcvtools.calibrate(detected_views(reference), reference["pattern"],
                            reference["square"], reference["size"])
    board = tqcvtools.board_points(reference["pattern"], reference["square"]).astype(float)
    views = []
    for k in range(count):
        angle = rng.uniform(-0.5, 0.5)
        rvec = np.array([0.0, 0.0, angle])
        tvec = np.array([-60.0 + 5 * k, -40.0 + 3 * k, 500.0 + 10 * k])
        points, _ = cv2.projectPoints(board, rvec, tvec, c.camera_matrix, c.distortion)
        views.append(points.reshape(-1, 2) + rng.normal(0, 0.1, (len(board), 2)))
    return views


def test_views_that_cannot_fix_a_camera_are_refused_with_the_reason(reference):
    import cv2
    views = detected_views(reference)
    pattern, square, size = reference["pattern"], reference["square"], reference["size"]
    turned = [v.reshape(pattern[1], pattern[0], 2).transpose(1, 0, 2).reshape(-1, 2)
              for v in views]
    cases = [
        ("huge corners", [views[0] * 1e24] + views[1:], pattern, size, {},
         "view 0: corner 0 .* lies outside the 512x384 image"),
        ("corners beyond float", [views[0] * 1e300] + views[1:], pattern, size, {},
         "lies outside"),
        ("a smaller image", views, pattern, (1, 1), {}, "lies outside the 1x1 image"),
        ("one view", views[:1], pattern, size, {}, "1 view, and calibration takes at least 3"),
        ("a view given four times", views[:1] * 4, pattern, size, {}, "view 1 repeats view 0"),
        ("the pattern turned", views, pattern[::-1], size, {},
         r"do not run along the 5x7 board's rows and columns; they do along those of a 7x5"),
        ("corners listed turned", turned, pattern, size, {}, "they do along those of a 5x7"),
        ("a starting camera", views, pattern, size, {"flags": cv2.CALIB_USE_INTRINSIC_GUESS},
         "CALIB_USE_INTRINSIC_GUESS"),
        ("the board square to the camera", square_views(reference), pattern, size, {},
         "faces the camera squarely"),
        ("min_views", views, pattern, size, {"min_views": 7}, "6 views, .* at least 7"),
        ("min_views 0", views, pattern, size, {"min_views": 0}, "at least 1"),
    ]
    for what, given, board, image_size, kwargs, message in cases:
        with pytest.raises(tqcvtools.CalibrationError, match=message):
            tqcvtools.calibrate(given, board, square, image_size, **kwargs)
    # The refusal is a ValueError and an Error; fewer views are taken when the caller says so.
    assert issubclass(tqcvtools.CalibrationError, ValueError)
    assert issubclass(tqcvtools.CalibrationError, tqcvtools.Error)
    assert len(tqcvtools.calibrate(views[:2], pattern, square, size, min_views=2).rotations) == 2


# ---- Threads -------------------------------------------------------------------------------

THREADS = 8


def test_threads_calling_at_once_get_what_one_thread_gets(reference):
    views = reference["views"]
    starts = full_views(reference)[0]["symmetric"][0]["starts"]

    def job(k):
        view = views[k % len(views)]["pixels"]
        method = list(tqcvtools.corner_methods())[k % 4]
        d = tqcvtools.detect_board(view, reference["pattern"], method=method)
        fits = [tqcvtools.refine_symmetric(views[0]["pixels"], s).point for s in starts[:6]]
        r = tqcvtools.refine_board_corners(views[0]["pixels"], starts, method=method)
        return d.corners.tolist(), d.quality.tolist(), fits, r.corners.tolist()

    jobs = list(range(2 * THREADS))
    alone = [job(k) for k in jobs]
    with ThreadPoolExecutor(THREADS) as pool:
        assert list(pool.map(job, jobs)) == alone

    import cv2
    corners = detected_views(reference)
    flags = [0, cv2.CALIB_FIX_K3 | cv2.CALIB_ZERO_TANGENT_DIST] * (THREADS // 2)

    def solve(f):
        c = calibrate(corners, reference["pattern"], reference["square"], reference["size"],
                      flags=f)
        return c.rms, c.camera_matrix.tolist(), c.distortion.tolist()

    alone = [solve(f) for f in flags]
    with ThreadPoolExecutor(THREADS) as pool:
        assert list(pool.map(solve, flags)) == alone


def test_the_gil_is_released_while_detecting_and_calibrating(reference):
    views = [v["pixels"] for v in reference["views"]]
    corners = detected_views(reference)
    during = ticks_while([
        holds_the_gil,
        lambda: tqcvtools.detect_board(views[0], reference["pattern"]),
        lambda: calibrate(corners, reference["pattern"], reference["square"], reference["size"]),
    ])
    assert during[0] == 0 and min(during[1:]) > 0, during


def rig_views(seed=3):
    """Paired corners of a 9x6 board (25 mm) seen by a rig of two known cameras, 0.1 px noise."""
    cv2 = pytest.importorskip("cv2")
    rng = np.random.default_rng(seed)
    size = (800, 600)
    k1 = np.array([[760.0, 0, 402.3], [0, 755, 297.6], [0, 0, 1]])
    k2 = np.array([[748.0, 0, 395.1], [0, 746, 303.4], [0, 0, 1]])
    d1 = np.array([-0.22, 0.08, 0.0012, -0.0008, 0])
    d2 = np.array([-0.18, 0.05, 0.0, 0.0, 0])
    r, _ = cv2.Rodrigues(np.array([0.01, -0.035, 0.006]))
    t = np.array([-62.0, 0.8, 1.5])
    board = np.array([[c * 25.0, rr * 25.0, 0] for rr in range(6) for c in range(9)])
    left, right = [], []
    while len(left) < 14:
        rvec = rng.uniform(-0.6, 0.6, 3)
        tvec = np.array([rng.uniform(-120, 0), rng.uniform(-90, 0), rng.uniform(450, 700)])
        rl, _ = cv2.Rodrigues(rvec)
        rvec2, _ = cv2.Rodrigues(r @ rl)
        a = cv2.projectPoints(board, rvec, tvec, k1, d1)[0].reshape(-1, 2)
        b = cv2.projectPoints(board, rvec2, r @ tvec + t, k2, d2)[0].reshape(-1, 2)
        if any(((p < 8) | (p > np.array(size) - 9)).any() for p in (a, b)):
            continue
        left.append(a + rng.normal(0, 0.1, a.shape))
        right.append(b + rng.normal(0, 0.1, b.shape))
    return left, right, size, r, t


def test_stereo_calibrate_recovers_the_rig_and_its_file_reads_back(tmp_path):
    cv2 = pytest.importorskip("cv2")
    left, right, size, r, t = rig_views()
    rig = tqcvtools.stereo_calibrate(left, right, (9, 6), 25.0, size)
    assert rig.rms < 0.2 and rig.epipolar_error < 0.3
    angle = np.linalg.norm(cv2.Rodrigues(rig.rotation.T @ r)[0])
    assert angle < np.radians(0.25)  # the rig turns by 2.1 degrees: R for R.T would fail
    assert np.linalg.norm(rig.translation - t) < 3  # mm of a 62 mm base, from 14 random pairs
    assert rig.per_pair_errors.shape == (14, 2)
    assert rig.right.camera_matrix[0, 0] == pytest.approx(748, abs=2)
    # The rig is cv2.stereoCalibrate's on the same corners with the same cameras.
    board = np.array([[c * 25.0, rr * 25.0, 0] for rr in range(6) for c in range(9)], np.float32)
    theirs = cv2.stereoCalibrate([board] * 14, [v.astype(np.float32) for v in left],
                                 [v.astype(np.float32) for v in right],
                                 rig.left.camera_matrix, rig.left.distortion,
                                 rig.right.camera_matrix, rig.right.distortion, size,
                                 flags=cv2.CALIB_FIX_INTRINSIC)
    assert rig.rms == pytest.approx(theirs[0], rel=1e-9)
    np.testing.assert_allclose(rig.rotation, theirs[5], atol=1e-9)
    path = tmp_path / "rig.yml"
    tqcvtools.write_stereo_calibration(path, rig)
    fs = cv2.FileStorage(str(path), cv2.FILE_STORAGE_READ)
    np.testing.assert_array_equal(fs.getNode("R").mat(), rig.rotation)
    np.testing.assert_array_equal(fs.getNode("T").mat().ravel(), rig.translation)
    np.testing.assert_array_equal(fs.getNode("Q").mat(), rig.q)
    np.testing.assert_array_equal(fs.getNode("M2").mat(), rig.right.camera_matrix)


def test_stereo_calibrate_refuses_views_that_do_not_pair():
    left, right, size, _, _ = rig_views()
    with pytest.raises(tqcvtools.CalibrationError, match="every view needs its partner"):
        tqcvtools.stereo_calibrate(left, right[:-1], (9, 6), 25.0, size)
    with pytest.raises(tqcvtools.CalibrationError, match="pair 1: the left view holds 54"):
        tqcvtools.stereo_calibrate(left, right[:1] + [right[1][:-1]] + right[2:], (9, 6), 25.0,
                                   size)


def test_stereo_calibrate_pairs_partial_views_on_the_corners_both_hold():
    cv2 = pytest.importorskip("cv2")
    left, right, size, _, _ = rig_views()
    whole = tqcvtools.stereo_calibrate(left, right, (9, 6), 25.0, size)
    # The left views lose the board's last two columns, the right ones its first two.
    left_ids = [[i for i in range(54) if i % 9 < 7]] * len(left)
    right_ids = [[i for i in range(54) if i % 9 >= 2]] * len(right)
    rig = tqcvtools.stereo_calibrate([v[left_ids[0]] for v in left],
                                     [v[right_ids[0]] for v in right], (9, 6), 25.0, size,
                                     kind="charuco", left_ids=left_ids, right_ids=right_ids)
    np.testing.assert_array_equal(rig.pair_corners, [30] * len(left))
    assert np.linalg.norm(rig.translation - whole.translation) < 2
    # The rig is cv2.stereoCalibrate's on the 30 shared corners, with the library's cameras.
    shared = [i for i in range(54) if 2 <= i % 9 < 7]
    board = np.array([[i % 9 * 25.0, i // 9 * 25.0, 0] for i in shared], np.float32)
    theirs = cv2.stereoCalibrate([board] * len(left),
                                 [v[shared].astype(np.float32) for v in left],
                                 [v[shared].astype(np.float32) for v in right],
                                 rig.left.camera_matrix, rig.left.distortion,
                                 rig.right.camera_matrix, rig.right.distortion, size,
                                 flags=cv2.CALIB_FIX_INTRINSIC)
    assert rig.rms == pytest.approx(theirs[0], rel=1e-9)
    np.testing.assert_allclose(rig.rotation, theirs[5], atol=1e-9)
    with pytest.raises(ValueError, match="give both"):
        tqcvtools.stereo_calibrate(left, right, (9, 6), 25.0, size, kind="charuco",
                                   left_ids=left_ids)


def test_stereo_calibrate_takes_the_fisheye_model():
    cv2 = pytest.importorskip("cv2")
    rng = np.random.default_rng(3)
    k1 = np.array([[330.0, 0, 399.2], [0, 329, 301.7], [0, 0, 1]])
    k2 = np.array([[336.0, 0, 404.1], [0, 334.5, 297.2], [0, 0, 1]])
    d1, d2 = np.array([0.08, -0.02, 0.004, -0.0008]), np.array([0.07, -0.015, 0.004, -0.0008])
    r = cv2.Rodrigues(np.array([0.01, -0.035, 0.006]))[0]
    t = np.array([-62.0, 0.8, 1.5])
    board = np.array([[[c * 25.0, rr * 25.0, 0] for rr in range(6) for c in range(9)]])
    left, right = [], []
    while len(left) < 12:
        rvec = rng.uniform(-0.6, 0.6, 3)
        tvec = np.array([rng.uniform(-150, 0), rng.uniform(-120, 0), rng.uniform(300, 500)])
        a = cv2.fisheye.projectPoints(board, rvec, tvec, k1, d1)[0].reshape(-1, 2)
        rvec2 = cv2.Rodrigues(r @ cv2.Rodrigues(rvec)[0])[0]
        b = cv2.fisheye.projectPoints(board, rvec2, r @ tvec + t, k2, d2)[0].reshape(-1, 2)
        if any(((p < 8) | (p > np.array([791, 591]))).any() for p in (a, b)):
            continue
        left.append(a + rng.normal(0, 0.1, a.shape))
        right.append(b + rng.normal(0, 0.1, b.shape))
    rig = tqcvtools.stereo_calibrate(left, right, (9, 6), 25.0, (800, 600), model="fisheye")
    assert rig.left.model == "fisheye"
    assert np.linalg.norm(rig.translation - t) < 1
    assert rig.rms == pytest.approx(0.141, abs=0.03)  # the corners' 0.1 px a side
    theirs = cv2.fisheye.stereoCalibrate(
        [board.astype(np.float32)] * 12, [v.reshape(1, -1, 2).astype(np.float32) for v in left],
        [v.reshape(1, -1, 2).astype(np.float32) for v in right], rig.left.camera_matrix,
        rig.left.distortion, rig.right.camera_matrix, rig.right.distortion, (800, 600),
        flags=cv2.fisheye.CALIB_FIX_INTRINSIC,
        criteria=(cv2.TERM_CRITERIA_COUNT + cv2.TERM_CRITERIA_EPS, 30, np.finfo(float).eps))
    np.testing.assert_allclose(rig.rotation, theirs[5], atol=1e-12)
    np.testing.assert_allclose(rig.translation, theirs[6].ravel(), atol=1e-12)


# ---- fisheye lenses ----

@pytest.fixture(scope="module")
def fisheye_views(samples):
    """The corners of the bundled fisheye views where the board is found."""
    views = []
    for path in sorted((samples / "fisheye").glob("view-*.png")):
        found = tqcvtools.detect_board(tqcvtools.load_image(path, tqcvtools.LOAD_GREY), (9, 6))
        if found.found:
            views.append(found.corners)
    assert len(views) == 8  # OpenCV's detector finds no board in views 2 and 6
    return views


def test_fisheye_calibration_is_cv2_fisheyes_and_leaves_each_view_out_alike(fisheye_views):
    import cv2
    board = tqcvtools.board_points((9, 6), 25)
    criteria = (cv2.TERM_CRITERIA_COUNT + cv2.TERM_CRITERIA_EPS, 30, np.finfo(float).eps)
    flags = cv2.fisheye.CALIB_FIX_SKEW

    def fit(views):
        return cv2.fisheye.calibrate(
            [board.reshape(-1, 1, 3)] * len(views), [v.reshape(-1, 1, 2) for v in views],
            (800, 600), None, None, flags=flags | cv2.fisheye.CALIB_RECOMPUTE_EXTRINSIC,
            criteria=criteria)

    c = tqcvtools.calibrate(fisheye_views, (9, 6), 25, (800, 600), flags, model="fisheye")
    _, matrix, distortion, rvecs, tvecs = fit(fisheye_views)
    assert c.model == "fisheye" and c.distortion.shape == (4,)
    np.testing.assert_array_equal(c.camera_matrix, matrix)
    np.testing.assert_array_equal(c.distortion, distortion.ravel())
    assert c.intrinsics_std.size == 0 and c.uncertainty is None
    squares = []
    for k, view in enumerate(fisheye_views):
        projected, _ = cv2.fisheye.projectPoints(board.reshape(-1, 1, 3), rvecs[k], tvecs[k],
                                                 matrix, distortion)
        squares.append(np.sum((view - projected.reshape(-1, 2)) ** 2, axis=1))
        np.testing.assert_allclose(c.reprojected[k], projected.reshape(-1, 2), atol=1e-3)
    assert c.rms == pytest.approx(np.sqrt(np.concatenate(squares).mean()), rel=1e-5)

    # Each view left out: its pose fitted to its undistorted corners with the others' lens.
    overall, per_view = tqcvtools.held_out_errors(fisheye_views, (9, 6), 25, (800, 600), flags,
                                                  model="fisheye")
    held = []
    for k in range(len(fisheye_views)):
        _, m, d, _, _ = fit([v for i, v in enumerate(fisheye_views) if i != k])
        normalised = cv2.fisheye.undistortPoints(fisheye_views[k].reshape(-1, 1, 2), m, d)
        _, rvec, tvec = cv2.solvePnP(board, normalised, np.eye(3), None)
        projected, _ = cv2.fisheye.projectPoints(board.reshape(-1, 1, 3), rvec, tvec, m, d)
        held.append(np.sum((fisheye_views[k] - projected.reshape(-1, 2)) ** 2, axis=1))
        assert per_view[k] == pytest.approx(np.sqrt(held[-1].mean()), rel=1e-4)
    assert overall == pytest.approx(np.sqrt(np.concatenate(held).mean()), rel=1e-4)


def test_fisheye_camera_file_names_its_model(fisheye_views, tmp_path):
    c = tqcvtools.calibrate(fisheye_views, (9, 6), 25, (800, 600), model="fisheye")
    tqcvtools.write_calibration(tmp_path / "lens.yml", c)
    back = tqcvtools.read_calibration(tmp_path / "lens.yml")
    assert back.model == "fisheye"
    np.testing.assert_array_equal(back.distortion, c.distortion)
    assert "camera_model: fisheye" in (tmp_path / "lens.yml").read_text()
    with pytest.raises(ValueError, match="model: expected 'pinhole' or 'fisheye', got 'wide'"):
        tqcvtools.calibrate(fisheye_views, (9, 6), 25, (800, 600), model="wide")
    with pytest.raises(tqcvtools.CalibrationError, match="not flags of cv::fisheye::calibrate"):
        tqcvtools.calibrate(fisheye_views, (9, 6), 25, (800, 600), 1 << 14, model="fisheye")


# ---- circle grids ----

TRUE_CAMERA = {"fx": 760.0, "fy": 755.0, "cx": 402.3, "cy": 297.6}  # samples/board_views.hpp


def camera_error(matrix):
    return max(abs(matrix[0, 0] - TRUE_CAMERA["fx"]), abs(matrix[1, 1] - TRUE_CAMERA["fy"]),
               math.hypot(matrix[0, 2] - TRUE_CAMERA["cx"], matrix[1, 2] - TRUE_CAMERA["cy"]))


@pytest.fixture(scope="module")
def acircle_views(samples):
    """The bundled asymmetric grid's views: grey images and the library's detections."""
    out = []
    for path in sorted((samples / "circles").glob("acircles-*.png")):
        grey = tqcvtools.load_image(path, tqcvtools.LOAD_GREY)
        out.append((grey, tqcvtools.detect_board(grey, (4, 11), kind="acircles")))
    return out


def weighted_centroid(grey, start, reach):
    """A circle's centre as the library measures it, computed here with NumPy and SciPy: the
    blob below the mid-level round the start point, grown by two pixels, its pixels weighted by
    their darkness against the paper."""
    from scipy import ndimage
    x0, y0 = int(round(start[0] - reach)), int(round(start[1] - reach))
    side = 2 * int(round(reach)) + 1
    patch = grey[y0:y0 + side, x0:x0 + side].astype(float)
    dark = patch < 0.5 * (patch.min() + patch.max())
    paper = patch[~dark].mean()
    labels, _ = ndimage.label(dark, structure=np.ones((3, 3)))
    own = labels == labels[int(round(start[1])) - y0, int(round(start[0])) - x0]
    own = ndimage.binary_fill_holes(own)
    grown = ndimage.binary_dilation(own, structure=np.array(
        [[0, 1, 1, 1, 0], [1, 1, 1, 1, 1], [1, 1, 1, 1, 1], [1, 1, 1, 1, 1], [0, 1, 1, 1, 0]]))
    weight = np.where(grown, np.clip(np.round(paper - patch), 0, 255), 0)
    ys, xs = np.mgrid[0:side, 0:side]
    return (np.sum(weight * xs) / weight.sum() + x0, np.sum(weight * ys) / weight.sum() + y0)


def test_circle_centres_are_grey_weighted_centroids(acircle_views):
    import cv2
    found = [(g, d) for g, d in acircle_views if d.found]
    assert len(found) == 7  # OpenCV's grid finder finds no grid in view 3
    params = cv2.SimpleBlobDetector_Params()
    params.maxArea = 800 * 600 / 44
    for grey, d in found[:3]:
        assert d.corners.shape == (44, 2) and d.areas.shape == (44,) and d.unrefined == 0
        assert d.quality.size == 0 and np.all(d.areas > 20)
        ok, start = cv2.findCirclesGrid(grey, (4, 11), flags=cv2.CALIB_CB_ASYMMETRIC_GRID,
                                        blobDetector=cv2.SimpleBlobDetector_create(params))
        assert ok
        start = start.reshape(-1, 2)
        nearest = [min(np.hypot(*(start[i] - start[j])) for j in range(44) if j != i)
                   for i in range(44)]
        for i in (0, 17, 43):
            expected = weighted_centroid(grey, start[i], 0.75 * nearest[i])
            np.testing.assert_allclose(d.corners[i], expected, atol=1e-3)


def test_circle_grid_calibrates_nearer_the_truth_than_opencvs_path(acircle_views):
    import cv2
    found = [(g, d) for g, d in acircle_views if d.found]
    views = [d.corners for _, d in found]
    plain = tqcvtools.calibrate(views, (4, 11), 15, (800, 600), kind="acircles")
    assert plain.kind == "acircles" and plain.circle_diameter == 0
    diameter = tqcvtools.estimate_circle_diameter(plain, [d.areas for _, d in found])
    assert diameter == pytest.approx(13, rel=0.02)
    corrected = tqcvtools.calibrate(views, (4, 11), 15, (800, 600), kind="acircles",
                                    circle_diameter=diameter)
    assert corrected.circle_diameter == diameter
    # OpenCV's own path: findCirclesGrid's centres, calibrateCamera on its sample's layout.
    params = cv2.SimpleBlobDetector_Params()
    params.maxArea = 800 * 600 / 44
    centres = []
    for grey, _ in found:
        ok, c = cv2.findCirclesGrid(grey, (4, 11), flags=cv2.CALIB_CB_ASYMMETRIC_GRID,
                                    blobDetector=cv2.SimpleBlobDetector_create(params))
        assert ok
        centres.append(c)
    board = np.array([[(2 * i + j % 2) * 15, j * 15, 0] for j in range(11) for i in range(4)],
                     np.float32)
    np.testing.assert_array_equal(tqcvtools.board_points((4, 11), 15, "acircles"), board)
    _, theirs, _, _, _ = cv2.calibrateCamera([board] * len(centres), centres, (800, 600), None,
                                             None)
    assert camera_error(corrected.camera_matrix) < camera_error(theirs)
    assert camera_error(corrected.camera_matrix) < camera_error(plain.camera_matrix)
    assert camera_error(corrected.camera_matrix) < 0.1
    with pytest.raises(ValueError, match="kind: expected 'chessboard', 'circles', 'acircles' or 'charuco'"):
        tqcvtools.detect_board(found[0][0], (4, 11), kind="hexagons")
    with pytest.raises(ValueError, match="circle_diameter: for circle grids"):
        tqcvtools.calibrate(views, (4, 11), 15, (800, 600), circle_diameter=13)


# ---- ChArUco boards ----

def test_charuco_views_of_part_of_the_board_calibrate_the_camera(samples):
    import cv2
    dictionary = cv2.aruco.getPredefinedDictionary(cv2.aruco.DICT_4X4_50)
    peer = cv2.aruco.CharucoBoard_create(10, 7, 25, 18, dictionary)
    views, ids, theirs, their_ids = [], [], [], []
    for path in sorted((samples / "charuco").glob("view-*.png")):
        grey = tqcvtools.load_image(path, tqcvtools.LOAD_GREY)
        d = tqcvtools.detect_board(grey, (10, 7), kind="charuco", square=25, marker=18,
                                   dictionary="DICT_4X4_50")
        assert d.found and d.ids.dtype == np.int32 and d.corners.shape == (d.ids.size, 2)
        assert np.all(np.diff(d.ids) > 0) and d.ids.max() < 54 and d.markers > 20
        views.append(d.corners)
        ids.append(d.ids)
        markers, marker_ids, _ = cv2.aruco.detectMarkers(grey, dictionary)
        _, corners, corner_ids = cv2.aruco.interpolateCornersCharuco(markers, marker_ids, grey,
                                                                     peer)
        theirs.append(corners)
        their_ids.append(corner_ids)
        # The same corners as OpenCV interpolates, each within a pixel of its own.
        assert set(d.ids) <= set(corner_ids.ravel())
        mine = dict(zip(d.ids, d.corners))
        for i, c in zip(corner_ids.ravel(), corners.reshape(-1, 2)):
            if i in mine:
                assert np.hypot(*(mine[i] - c)) < 2
    assert sum(len(i) < 54 for i in ids) >= 3  # views of part of the board
    c = tqcvtools.calibrate(views, (9, 6), 25, (800, 600), kind="charuco", ids=ids)
    assert c.kind == "charuco"
    _, matrix, _, _, _ = cv2.aruco.calibrateCameraCharuco(theirs, their_ids, peer, (800, 600),
                                                          None, None)
    assert camera_error(c.camera_matrix) < 0.1
    assert camera_error(c.camera_matrix) < camera_error(matrix)
    overall, _ = tqcvtools.held_out_errors(views, (9, 6), 25, (800, 600), kind="charuco", ids=ids)
    assert overall < 2 * c.rms
    with pytest.raises(ValueError, match="ids: 9 lists of ids for 10 views"):
        tqcvtools.calibrate(views, (9, 6), 25, (800, 600), kind="charuco", ids=ids[:-1])
    with pytest.raises(ValueError, match="unknown dictionary 'DICT_1X1'"):
        tqcvtools.detect_board(np.zeros((100, 100), np.uint8), (10, 7), kind="charuco", square=25,
                               marker=18, dictionary="DICT_1X1")
