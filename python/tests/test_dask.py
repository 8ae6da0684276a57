# tqcvtools.dask: the label array and the table of a chunked image equal the whole image's
# label_image() and label().table(), for blobs inside one chunk and blobs across any number of
# chunk edges; measure_files gives every file's table and error rows.
import numpy as np
import pandas as pd
import pytest

da = pytest.importorskip("dask.array")
import dask  # noqa: E402

import tqcvtools  # noqa: E402
import tqcvtools.dask as td  # noqa: E402
from conftest import salt_noise, smooth_noise  # noqa: E402


def rings(shape):
    """Rings in rings round the middle, every ring across many chunks, a disc at the centre."""
    yy, xx = np.mgrid[0:shape[0], 0:shape[1]]
    r = np.hypot(yy - shape[0] / 2, xx - shape[1] / 2)
    return (((r.astype(int) % 9) < 2) * 255).astype(np.uint8)


IMAGES = {
    "smooth": lambda: smooth_noise((300, 410), 3, 1),
    "noise": lambda: salt_noise((300, 410), 0.45, 2),  # one blob across every chunk
    "rings": lambda: rings((257, 263)),
}
CHUNKS = [(64, 64), (50, 77), (300, 17), (1, 410)]


@pytest.fixture(scope="module", autouse=True)
def threaded_scheduler():
    with dask.config.set(scheduler="threads"):
        yield


@pytest.mark.parametrize("kind", sorted(IMAGES))
@pytest.mark.parametrize("chunks", CHUNKS)
def test_label_and_table_equal_the_whole_images(kind, chunks):
    image = IMAGES[kind]()
    if kind == "noise" and chunks == (1, 410):
        pytest.skip("a row a chunk over noise: slow, and covered by the other chunkings")
    grey = (np.random.default_rng(3).random(image.shape) * 1000).astype(np.uint16)
    array = da.from_array(image, chunks=chunks)
    labels = td.label(array)
    assert labels.dtype == np.int32 and labels.chunks == array.chunks
    np.testing.assert_array_equal(labels.compute(), tqcvtools.label_image(image)[0])
    frame = td.table(array, image=da.from_array(grey, chunks=(100, 100))).compute()
    whole = pd.DataFrame(tqcvtools.label(image).table(image=grey))
    pd.testing.assert_frame_equal(frame.reset_index(drop=True), whole, check_exact=True)
    assert list(frame.index) == list(range(len(whole)))


def test_thresholds_backgrounds_and_chosen_features():
    image = (smooth_noise((200, 230), 2, 4).astype(np.uint16) * 300 + 11)
    array = da.from_array(image, chunks=(70, 90))
    features = ["id", "pixel_count", "perimeter", "hole_count", "touches_border"]
    for kwargs in ({"threshold": 1000}, {"threshold": (5, 20)}):
        frame = td.table(array, features=features, **kwargs).compute()
        whole = pd.DataFrame(tqcvtools.label(image, **kwargs).table(features))
        pd.testing.assert_frame_equal(frame.reset_index(drop=True), whole, check_exact=True)
    inverted = 255 - smooth_noise((150, 170), 2, 5)
    np.testing.assert_array_equal(
        td.label(da.from_array(inverted, chunks=40), background=255).compute(),
        tqcvtools.label_image(inverted, background=255)[0])


@pytest.mark.parametrize("call, error", [
    (lambda: td.label(np.zeros((4, 4), np.uint8)), TypeError),
    (lambda: td.label(da.zeros((4, 4, 2), np.uint8)), ValueError),
    (lambda: td.label(da.zeros((4, 4), np.uint8), threshold="otsu"), ValueError),
    (lambda: td.table(da.zeros((4, 4), np.uint8), threshold="sauvola:25"), ValueError),
    (lambda: td.table(da.zeros((4, 4), np.uint8), image=da.zeros((4, 5))), ValueError),
    (lambda: td.measure_files([], files_per_partition=0), ValueError),
])
def test_refusals(call, error):
    with pytest.raises(error):
        call()


def test_measure_files_gives_each_files_rows_and_error_rows(tmp_path):
    paths = []
    for k in range(5):
        path = tmp_path / f"image{k}.png"
        tqcvtools.save_image(path, smooth_noise((60 + k, 80), 2, 10 + k))
        paths.append(path)
    (tmp_path / "broken.png").write_bytes(b"not an image")
    paths.insert(2, tmp_path / "broken.png")
    paths.append(tmp_path / "missing.png")
    features = ["id", "pixel_count", "centroid_x"]
    frame = td.measure_files(paths, features=features, files_per_partition=2).compute()
    assert list(frame.columns) == ["image", "error"] + features
    for path in paths:
        rows = frame[frame["image"] == str(path)]
        if path.name in ("broken.png", "missing.png"):
            assert len(rows) == 1 and rows["error"].iloc[0], path
            assert rows["pixel_count"].isna().all()
            continue
        expected = tqcvtools.label(tqcvtools.load_image(path, tqcvtools.LOAD_GREY_ANY_DEPTH)
                                   ).table(features)
        assert rows["error"].isna().all()
        np.testing.assert_array_equal(rows["pixel_count"].to_numpy(int), expected["pixel_count"])
        np.testing.assert_array_equal(rows["centroid_x"].to_numpy(), expected["centroid_x"])
    assert frame["image"].tolist() == sorted(frame["image"].tolist(), key=lambda p: [
        str(q) for q in paths].index(p))


def test_a_distributed_cluster_gives_the_same_results():
    distributed = pytest.importorskip("distributed")
    image = smooth_noise((260, 300), 2, 6)
    array = da.from_array(image, chunks=(64, 80))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        labels = client.compute(td.label(array)).result()
        frame = client.compute(td.table(array, features=["id", "area", "perimeter"])).result()
    np.testing.assert_array_equal(labels, tqcvtools.label_image(image)[0])
    whole = pd.DataFrame(tqcvtools.label(image).table(["id", "area", "perimeter"]))
    pd.testing.assert_frame_equal(frame.reset_index(drop=True), whole, check_exact=True)
