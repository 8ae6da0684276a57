# split=True on rendered particles of known count: pairs, chains and triangles of discs that
# overlap a little are cut into their discs, each cut only removes pixels, and a single
# particle stays whole; the tool's --split gives the module's blobs.
import numpy as np
import pytest

import tqcvtools


def discs(radius, overlap, seed, size=512):
    """Groups of 1 to 4 discs, neighbours 2r(1 - overlap) apart; the image and the count."""
    rng = np.random.default_rng(seed)
    image = np.zeros((size, size), bool)
    yy, xx = np.mgrid[0:size, 0:size]
    count, step = 0, int(radius * 9)
    for gy in range(step // 2, size - step // 2, step):
        for gx in range(step // 2, size - step // 2, step):
            n = int(rng.integers(1, 5))
            d = 2 * radius * (1 - overlap)
            a = rng.uniform(0, np.pi)
            points = [(0.0, 0.0)]
            for _ in range(n - 1):
                a += rng.uniform(-0.5, 0.5)
                points.append((points[-1][0] + d * np.cos(a), points[-1][1] + d * np.sin(a)))
            cx, cy = np.mean(points, 0)
            for px, py in points:
                image |= (xx - (gx + px - cx)) ** 2 + (yy - (gy + py - cy)) ** 2 <= radius ** 2
                count += 1
    return image.astype(np.uint8) * 255, count


@pytest.mark.parametrize("radius, overlap, seed", [(14, 0.05, 1), (14, 0.15, 2), (24, 0.1, 3),
                                                   (24, 0.2, 4)])
def test_touching_discs_are_cut_into_their_discs(radius, overlap, seed):
    image, count = discs(radius, overlap, seed)
    whole = tqcvtools.label(image)
    assert len(whole) < count  # the groups touch: labelling alone merges them
    split = tqcvtools.label(image, split=True)
    assert len(split) == count
    labels = split.label_image()
    assert not (labels[image == 0]).any()  # nothing added
    assert (labels > 0).sum() > 0.97 * (image > 0).sum()  # one-pixel cuts
    # Each disc's area, within what its cut and its neighbours' overlap take.
    area = np.pi * radius ** 2
    sizes = split.table(["pixel_count"])["pixel_count"]
    assert np.all(sizes > 0.75 * area) and np.all(sizes < 1.05 * area)


def test_split_through_the_tool_equals_the_module(tmp_path, tool):
    cv2 = pytest.importorskip("cv2")
    image, _ = discs(14, 0.1, 5, size=256)
    path = tmp_path / "discs.png"
    cv2.imwrite(str(path), image)
    rows = tool.blobs_csv(str(path), "--split", "--features", "pixel_count,centroid_x")
    ours = tqcvtools.label(image, split=True).table(["pixel_count", "centroid_x"])
    assert [float(r["pixel_count"]) for r in rows] == list(ours["pixel_count"])
    assert [float(r["centroid_x"]) for r in rows] == pytest.approx(list(ours["centroid_x"]))
